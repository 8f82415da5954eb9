/*
 * Drives file operations through setArguments, backup, performOperation and undoOperation inside a
 * temporary directory and checks what is on disk after the steps. Most tables cover Copy, several
 * run Move through the same steps, and one adds the append and prepend operations. Undo is tried
 * both on the object that did the work and on one rebuilt from its saved XML, which knows nothing
 * of the backup file. Failed steps are undone too, and must leave the directory as it was found.
 */
#include "fixturefiles.h"
#include "operationfixture.h"
#include "testregistry.h"

#include <updater/copyoperation.h>
#include <updater/updateoperationfactory.h>
#include <updater/updateoperations.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using KarvoTest::backupsOf;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::CopyOperation;
using ZvUpdater::UpdateOperation;

// The value under which an operation keeps the path of its backup file. It exists only when there
// was a destination to back up.
static const QString backupKey = QStringLiteral("backupOfExistingDestination");

class tst_CopyOperation : public QObject
{
    Q_OBJECT

private slots:
    void copy_data()
    {
        QTest::addColumn<bool>("intoDirectory");
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<QStringList>("extraArguments");

        const QStringList none;
        QTest::newRow("to a new file") << false << false << none;
        QTest::newRow("over a file") << false << true << none;
        QTest::newRow("into a directory") << true << false << none;
        QTest::newRow("over a file in a directory") << true << true << none;
        // A lone third argument is within the accepted count and does not change the undo.
        QTest::newRow("unused third argument") << false << true << QStringList{ QStringLiteral("x") };
        // The marker comes with an empty value, making four arguments in all, and tells undo to
        // leave the copied file in place.
        QTest::newRow("kept on undo") << false << true << QStringList{ QStringLiteral("UNDOOPERATION"), QString() };
    }

    // Follows one copy from backup to undo. The destination holds "old" and the source "new", so
    // the content alone shows which file is in place at each stage.
    void copy()
    {
        QFETCH(bool, intoDirectory);
        QFETCH(bool, destinationExists);
        QFETCH(QStringList, extraArguments);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source/file.txt"));
        QVERIFY(writeFile(source, "new"));
        // The target is either the existing folder, in which case the copy takes the source's file
        // name, or the full path of the new file.
        const QString target = dir.filePath(intoDirectory ? QStringLiteral("target") : QStringLiteral("target/copy.txt"));
        const QString destination = intoDirectory ? target + QStringLiteral("/file.txt") : target;
        // Needed in both cases: as the destination itself when copying into a directory, and
        // otherwise as the parent of copy.txt.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("target"))));
        if (destinationExists)
            QVERIFY(writeFile(destination, "old"));

        const bool undoSkipped = extraArguments.contains(QStringLiteral("UNDOOPERATION"));
        CopyOperation operation(nullptr);
        operation.setArguments(QStringList{ source, target } + extraArguments);
        QCOMPARE(operation.destinationPath(), destination);

        operation.backup();
        QCOMPARE(operation.error(), int(UpdateOperation::NoError));
        // A backup value and a backup file appear together or not at all. With no previous
        // destination, backup() succeeds without making either.
        QCOMPARE(operation.hasValue(backupKey), destinationExists);
        QCOMPARE(backupsOf(destination).size(), destinationExists ? 1 : 0);
        if (destinationExists)
            QCOMPARE(readFile(operation.value(backupKey).toString()), QByteArray("old"));

        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(destination), QByteArray("new"));

        // The backup path must stay out of the saved form, yet saving must not remove it from the
        // live object, whose undo below still needs it.
        const QString saved = operation.toXml().toString();
        QVERIFY(!saved.contains(backupKey));
        QCOMPARE(operation.hasValue(backupKey), destinationExists);

        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        // With the marker the new file stays even though a backup exists. Otherwise undo brings
        // back "old", or removes the copy when nothing was there before.
        if (undoSkipped)
            QCOMPARE(readFile(destination), QByteArray("new"));
        else if (destinationExists)
            QCOMPARE(readFile(destination), QByteArray("old"));
        else
            QVERIFY(!QFile::exists(destination));
        QCOMPARE(QFile::exists(source), true);
    }

    // An operation rebuilt from XML has the arguments but no backup path, so its undo can remove
    // the copied file but cannot bring back "old".
    void undoFromSavedForm()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("file.txt"));
        const QString destination = dir.filePath(QStringLiteral("copy.txt"));
        QVERIFY(writeFile(source, "new"));
        QVERIFY(writeFile(destination, "old"));

        {
            // The inner scope keeps the first operation, and with it the backup file, alive while
            // the rebuilt one is undone. Its end triggers the cleanup checked after the block.
            CopyOperation operation(nullptr);
            operation.setArguments({ source, destination });
            operation.backup();
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));

            const auto later = KarvoTest::rebuilt(operation);
            QVERIFY(later);
            QCOMPARE(later->arguments(), operation.arguments());
            QVERIFY(!later->hasValue(backupKey));
            QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
            QVERIFY(!QFile::exists(destination));
            // The rebuilt operation does not know of the backup and so must not have used or
            // deleted it.
            QCOMPARE(backupsOf(destination).size(), 1);
        }
        // The object that made the backup discards it.
        QVERIFY(backupsOf(destination).isEmpty());
    }

    // The flags set the order of three events: perform, replacement of the file, and settle(). A
    // replacement before settle() counts as part of the run and is removed by undo; one made after
    // it is kept.
    void undoAfterReplacement_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("settledFirst"); // the run ended before the file was replaced
        QTest::addColumn<bool>("laterRun");     // undone from the saved form
        QTest::addColumn<bool>("kept");

        for (const char *name : { "Copy", "Move" }) {
            QTest::addRow("%s, rolled back after a later step", name) << name << false << false << false;
            QTest::addRow("%s, later run after a later step of its run", name) << name << false << true << false;
            QTest::addRow("%s, later run after a newer entry", name) << name << true << true << true;
        }
    }

    // A new file of the installation's own in the place of the one perform
    // wrote goes with the undo when a later step of the same run put it
    // there, and stays when it came after that run.
    void undoAfterReplacement()
    {
        QFETCH(QString, name);
        QFETCH(bool, settledFirst);
        QFETCH(bool, laterRun);
        QFETCH(bool, kept);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("file.txt"));
        const QString destination = dir.filePath(QStringLiteral("copy.txt"));
        QVERIFY(writeFile(source, "new"));
        // Creates the new file while the old one still exists, then swaps it in. The two are
        // therefore distinct files on disk, which rewriting the content in place would not
        // achieve.
        const auto replace = [&] {
            return writeFile(destination + QStringLiteral(".new"), "newer")
                && QFile::remove(destination) && QFile::rename(destination + QStringLiteral(".new"), destination);
        };

        // Creating the operation by name through the factory lets Copy and Move share the same
        // steps.
        std::unique_ptr<UpdateOperation> operation(ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
        operation->setArguments({ source, destination });
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // At most one of the two replace() calls runs, before or after settle(), and that order is
        // what the rows differ in.
        if (!settledFirst)
            QVERIFY(replace());
        if (laterRun)
            operation->settle();
        if (settledFirst)
            QVERIFY(replace());
        // The rebuilt object owns itself through "later", which has to outlive the plain pointer
        // "undone". For a rollback in the same run nothing is rebuilt and the original is undone.
        const auto later = laterRun ? KarvoTest::rebuilt(*operation) : nullptr;
        UpdateOperation *undone = laterRun ? later.get() : operation.get();
        QVERIFY(undone);
        QVERIFY2(undone->undoOperation(), qPrintable(undone->errorString()));
        QCOMPARE(QFile::exists(destination), kept);
        if (kept)
            QCOMPARE(readFile(destination), QByteArray("newer"));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        // The temporary directory does not exist yet when the table is built, so "%1" stands in
        // for its path until errors() fills it in.
        const QString source = QStringLiteral("%1/missing");
        const QString destination = QStringLiteral("%1/destination");
        QTest::newRow("missing source") << QStringList{ source, destination } << int(UpdateOperation::OperationFailed)
                                        << QStringLiteral("Cannot copy a non-existent file: %1/missing");
        QTest::newRow("one argument") << QStringList{ source } << int(UpdateOperation::InvalidArguments)
            << QStringLiteral("Invalid arguments in Copy: 1 arguments given, 2 to 4 arguments expected in the form: "
                              "<source filename> <destination filename> [UNDOOPERATION, \"\"].");
        QTest::newRow("five arguments")
            << QStringList{ source, destination, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }
            << int(UpdateOperation::InvalidArguments)
            << QStringLiteral("Invalid arguments in Copy: 5 arguments given, 2 to 4 arguments expected in the form: "
                              "<source filename> <destination filename> [UNDOOPERATION, \"\"].");
    }

    // Calls backup() even with arguments that performOperation() will reject, and expects undo to
    // repair the result. In each row the file at the destination must hold "old" again at the end.
    void errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("destination"));
        QVERIFY(writeFile(destination, "old"));
        arguments.replaceInStrings(QStringLiteral("%1"), dir.path());

        CopyOperation operation(nullptr);
        operation.setArguments(arguments);
        operation.backup();
        // backup() moves the existing file away instead of copying it, so the destination is gone
        // before perform starts. With one argument no destination is named, and the file stays
        // where it is.
        if (arguments.size() > 1)
            QVERIFY(!QFile::exists(destination));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorString.replace(QStringLiteral("%1"), dir.path()));

        // Undo must succeed after a failed perform, because it is what puts the moved file back.
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(destination), QByteArray("old"));
    }

    // A Copy or Move that cannot be done leaves what it found: a folder at
    // the destination with the user's file in it, a destination whose source
    // is missing, one that cannot be backed up, and a source that is its own
    // destination. Its undo (the rollback of the failed step) changes
    // nothing either.
    void failedStepChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("errorStart");

        // A name of 252 characters fits the usual limit of 255 bytes, but a backup name adds a dot
        // and six characters, giving 259, so the backup cannot be created.
        const QString longName = QString(252, QLatin1Char('n'));
        for (const QString &name : { QStringLiteral("Copy"), QStringLiteral("Move") }) {
            const QByteArray kind = name.toLatin1();
            // A Copy into the folder app names app/tree.
            QTest::newRow(kind + " onto a folder") << name << "tree"
                << (name == QLatin1String("Copy") ? QStringLiteral("app") : QStringLiteral("app/tree"))
                << "Cannot replace \"%1/app/tree\": it is a directory.";
            QTest::newRow(kind + " of a missing source") << name << "missing.ini" << "app/src.txt"
                << (name == QLatin1String("Copy") ? QStringLiteral("Cannot copy a non-existent file: %1/missing.ini")
                                                  : QStringLiteral("Cannot copy file \"%1/missing.ini\""));
            QTest::newRow(kind + " without a backup") << name << "tree" << "app/" + longName
                << "Cannot backup file \"%1/app/" + longName + "\".";
            // Moving the destination away as a backup would take the source with it, so this case
            // has to be caught before the file is touched.
            QTest::newRow(kind + " onto itself") << name << "app/src.txt" << "app/src.txt"
                << "\"%1/app/src.txt\" and \"%1/app/src.txt\" are the same file.";
            // The paths differ but lead to one file through a hard link, so comparing path strings
            // would not notice it.
            QTest::newRow(kind + " onto its other name") << name << "app/src.txt" << "app/hard.txt"
                << "\"%1/app/src.txt\" and \"%1/app/hard.txt\" are the same file.";
        }
    }

    // Compares a full listing of the directory from before the operation with one from after its
    // undo and destruction, so lost files, changed content and leftover backups all show.
    void failedStepChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QString, errorStart);

        QTemporaryDir dir;
        const QString userFile = dir.filePath(QStringLiteral("app/tree/userdir/user-file"));
        QVERIFY(writeFile(userFile, "the user's"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("tree")), "shipped tree"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("app/src.txt")), "shipped"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("app/src.txt")), dir.filePath(QStringLiteral("app/soft.txt"))));
        // QFile::link makes a symbolic link on Unix, so the second name for the same file needs
        // the system call.
        QVERIFY(::link(QFile::encodeName(dir.filePath(QStringLiteral("app/src.txt"))).constData(),
                       QFile::encodeName(dir.filePath(QStringLiteral("app/hard.txt"))).constData()) == 0);
        const QString longName = dir.filePath(QStringLiteral("app/") + QString(252, QLatin1Char('n')));
        QVERIFY(writeFile(longName, "long"));
        // Taken once all fixtures are in place and before the operation exists; a fixture added
        // later would count as a change.
        const QStringList before = treeOf(dir.path());

        std::unique_ptr<UpdateOperation> operation(ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
        operation->setArguments({ dir.filePath(source), dir.filePath(destination) });
        operation->backup();
        QVERIFY(!operation->performOperation());
        // Only the start is compared, which leaves room for further text after it, such as a
        // reason from the system.
        QVERIFY2(operation->errorString().startsWith(QString(errorStart).replace(QStringLiteral("%1"), dir.path())),
                 qPrintable(operation->errorString()));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // An operation discards its backup when destroyed, so it is destroyed before the
        // comparison to include the effects of that cleanup.
        operation.reset();
        QCOMPARE(treeOf(dir.path()), before);
    }

    // A saved form written before perform recorded what it did and made
    // still undoes as it did: the step counts as performed, and nothing is
    // compared.
    void undoOfEarlierSavedForm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");

        // The expected entries use the form built by treeOf: path below the directory, a space,
        // then the content. A single "/source old" means the source is back to its first content
        // and no second file remains.
        QTest::newRow("Copy") << "Copy" << QStringList{ "source", "copy" } << QStringList{ "/source old" };
        QTest::newRow("Move") << "Move" << QStringList{ "source", "moved" } << QStringList{ "/source old" };
        QTest::newRow("AppendFile") << "AppendFile" << QStringList{ "source", "more" } << QStringList{ "/source old" };
        QTest::newRow("PrependFile") << "PrependFile" << QStringList{ "source", "more" } << QStringList{ "/source old" };
    }

    // Imitates an older saved form by performing the operation now and stripping the newer values
    // from its XML. A fresh operation then loads that XML and undoes the step.
    void undoOfEarlierSavedForm()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("source")), "old"));
        arguments[0] = dir.filePath(arguments.at(0));
        // For Copy and Move the second argument is a path. For the append and prepend operations
        // it is the text to add and must stay as it is.
        if (name == QLatin1String("Copy") || name == QLatin1String("Move"))
            arguments[1] = dir.filePath(arguments.at(1));

        // Declared outside the block so that only the XML outlives the first operation, as it
        // would between two runs of a program.
        QDomDocument saved;
        {
            std::unique_ptr<UpdateOperation> operation(
                ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
            operation->setArguments(arguments);
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            saved = operation->toXml();
        }
        for (const char *key : { "performed", "changedIdentity", "backupIdentity", "backedUpIdentity" })
            saved = ZvUpdater::withoutValue(saved, QLatin1String(key));
        // Guards the key list above: any value with "Identity" in its name that the loop missed
        // would make this a newer form and the test would no longer cover the old one.
        QVERIFY(!saved.toString().contains(QLatin1String("Identity")));

        std::unique_ptr<UpdateOperation> later(ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
        QVERIFY(later->fromXml(saved));
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(treeOf(dir.path()), expected);
    }

private:
    // Every entry below path with its type and content or link text.
    static QStringList treeOf(const QString &path)
    {
        QStringList entries;
        // Hidden and System bring in dot files, such as a hidden leftover, and broken links, which
        // a plain listing would skip.
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // Keeps the slash after the directory, giving entries such as "/app/src.txt" that do
            // not depend on the temporary path.
            QString line = info.filePath().mid(path.size());
            // Links are tested first because isFile() follows a link and is also true for one that
            // points to a file. A directory matches neither branch and is listed by path alone.
            if (info.isSymLink())
                line += QStringLiteral(" -> ") + info.symLinkTarget();
            else if (info.isFile())
                line += QLatin1Char(' ') + QString::fromUtf8(readFile(info.filePath()));
            entries.append(line);
        }
        // Iteration order can change between two calls, so unsorted lists could differ for an
        // unchanged directory.
        entries.sort();
        return entries;
    }
};

KARVO_TEST(tst_CopyOperation)
#include "tst_copyoperation.moc"
