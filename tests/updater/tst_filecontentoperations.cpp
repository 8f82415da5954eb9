/*
 * Tests the AppendFile and PrependFile operations on real files, creating them by name from the
 * factory so that one test body serves both. An operation gets its arguments, backs the file up,
 * changes it and is then undone, either on the same object or on one rebuilt from its saved XML.
 * The backup on disk therefore has to outlive the object that made it, unless the arguments rule
 * the undo out. Several tests change things between the step and its undo: edits by the user, a
 * lost backup, or an entry replaced by another user's.
 */
#include "fixturefiles.h"
#include "operationfixture.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <updater/appendfileoperation.h>
#include <updater/prependfileoperation.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::backupsOf;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// Set only when there was a file to back up; changeAndRestore() checks both cases.
static const QString backupKey = QStringLiteral("backupOfFile");
// Not valid UTF-8, with line ends of both kinds.
static const char oldBytes[] = "\xff\xfe old\r\nline\n\x00";
// The content ends with a NUL of its own, so the length is passed: sizeof gives 15, and taking 1
// off drops only the terminator and keeps that NUL.
static const QByteArray oldContent(oldBytes, sizeof(oldBytes) - 1);

static std::unique_ptr<UpdateOperation> create(const QString &name)
{
    return std::unique_ptr<UpdateOperation>(ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
}

class tst_FileContentOperations : public QObject
{
    Q_OBJECT

private slots:
    void changeAndRestore_data()
    {
        // There is no row for prepending to a new file because PrependFile fails on a missing one,
        // see errors_data(). The added text is expected in UTF-8, while the old bytes, which are
        // not, stay as they are.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("expected");

        const QString text = QStringLiteral("größer\n");
        QTest::newRow("append") << QStringLiteral("AppendFile") << true << oldContent + text.toUtf8();
        QTest::newRow("append to a new file") << QStringLiteral("AppendFile") << false << text.toUtf8();
        QTest::newRow("prepend") << QStringLiteral("PrependFile") << true << text.toUtf8() + oldContent;
    }

    void changeAndRestore()
    {
        QFETCH(QString, name);
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        if (fileExists)
            QVERIFY(writeFile(file, oldContent));

        // Kept outside the block because the operation that wrote it is destroyed there. What
        // follows has only this string and the files on disk to work with, as a later run would.
        QString saved;
        {
            const auto operation = create(name);
            operation->setArguments({ file, QStringLiteral("größer\n") });
            operation->backup();
            QCOMPARE(operation->error(), int(UpdateOperation::NoError));
            // With no file yet, backup() succeeds without making a backup or setting the key.
            QCOMPARE(operation->hasValue(backupKey), fileExists);
            QCOMPARE(backupsOf(file).size(), fileExists ? 1 : 0);

            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QCOMPARE(readFile(file), expected);
            saved = operation->toXml().toString();
        }
        // The backup stays for an undo by a later run.
        QCOMPARE(backupsOf(file).size(), fileExists ? 1 : 0);

        // The undo restores the old content from the backup and removes the backup, or deletes the
        // file if the step created it.
        const auto later = create(name);
        QVERIFY(later->fromXml(saved));
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(QFile::exists(file), fileExists);
        if (fileExists)
            QCOMPARE(readFile(file), oldContent);
        QVERIFY(backupsOf(file).isEmpty());
    }

    // Two steps add their text to one file, "b" first, and the user edits
    // it afterwards: each undo, in a later run and in either order, takes
    // out its own text only. Every other line, the user's included, stays;
    // a text the user took out leaves nothing to undo. The file gets its
    // earlier content back only where it is as the step left it.
    void twoWriters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("undoOrder");

        // 2 operations, 3 edits and 2 undo orders make 12 rows. "b" is performed first in each, so
        // the order b, a undoes the older step while the newer one's text may still be in the
        // file.
        for (const QString &name : { QStringLiteral("AppendFile"), QStringLiteral("PrependFile") }) {
            const QByteArray kind = name.toLatin1();
            for (const char *edit : { "none", "lines", "took out a" }) {
                QTest::addRow("%s, %s, first one undone first", kind.constData(), edit)
                    << name << QString::fromLatin1(edit) << QStringList { QStringLiteral("b"), QStringLiteral("a") };
                QTest::addRow("%s, %s, last one undone first", kind.constData(), edit)
                    << name << QString::fromLatin1(edit) << QStringList { QStringLiteral("a"), QStringLiteral("b") };
            }
        }
    }

    // Keeps a model of what should be left, the list of installed steps, and compares the real
    // file with it after each undo. For AppendFile with the edit "lines" the file holds "# my
    // list", b, a, user; undoing b first must give "# my list", a, user. Neither backup holds that
    // content, so the text has to be taken out of the file as it stands.
    void twoWriters()
    {
        QFETCH(QString, name);
        QFETCH(QString, edit);
        QFETCH(QStringList, undoOrder);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("list"));
        QVERIFY(writeFile(file, "# list\n"));
        // Set outright so that the umask does not matter; the same mode is expected after both
        // undos.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
        std::map<QString, std::unique_ptr<UpdateOperation>> stored;
        for (const QString &step : { QStringLiteral("b"), QStringLiteral("a") }) {
            const auto operation = create(name);
            operation->setArguments({ file, step + QLatin1Char('\n') });
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            stored[step] = KarvoTest::rebuilt(*operation);
        }
        const bool append = name == QLatin1String("AppendFile");
        QCOMPARE(readFile(file), QByteArray(append ? "# list\nb\na\n" : "a\nb\n# list\n"));
        QByteArray header = "# list\n";
        QByteArray user;
        if (edit == QLatin1String("lines")) {
            header = "# my list\n";
            user = "user\n";
            QVERIFY(writeFile(file, readFile(file).replace("# list\n", header) + user));
        } else if (edit == QLatin1String("took out a")) {
            QVERIFY(writeFile(file, readFile(file).replace("a\n", "")));
        }

        // Steps in the order they were performed. Where the user has taken "a" out it is not
        // expected back, and since removeOne() ignores a missing entry, undoing "a" must then
        // leave the file unchanged.
        QStringList installed { QStringLiteral("b"), QStringLiteral("a") };
        if (edit == QLatin1String("took out a"))
            installed.removeOne(QStringLiteral("a"));
        for (const QString &step : std::as_const(undoOrder)) {
            QVERIFY2(stored.at(step)->undoOperation(), qPrintable(stored.at(step)->errorString()));
            installed.removeOne(step);
            QByteArray lines;
            // AppendFile puts a later step below the earlier ones, PrependFile above them: with
            // both installed this builds b, a for the first and a, b for the second.
            for (const QString &left : std::as_const(installed))
                lines = append ? lines + left.toUtf8() + '\n' : left.toUtf8() + '\n' + lines;
            QCOMPARE(readFile(file), (append ? header + lines : lines + header) + user);
        }
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0640));
        // Both backups must be gone by now, including that of a step whose undo found nothing to
        // take out.
        QVERIFY(backupsOf(file).isEmpty());
    }

    // An operation saved by an earlier version holds no "fileExisted": without
    // a backup its undo removes the file, as it did.
    void storedByAnEarlierVersion()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        const auto operation = create(QStringLiteral("AppendFile"));
        operation->setArguments({ file, QStringLiteral("x") });
        operation->backup();
        QCOMPARE(operation->value(QStringLiteral("fileExisted")), QVariant(false));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Cleared after the step has run and before the rebuild, so that the saved form lacks the
        // value. The file was new, so there is no backup to fall back on either.
        operation->clearValue(QStringLiteral("fileExisted"));

        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QVERIFY(!QFile::exists(file));
    }

    void backupDiscardedWhenUndoSkipped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("append") << QStringLiteral("AppendFile");
        QTest::newRow("prepend") << QStringLiteral("PrependFile");
    }

    // UNDOOPERATION makes undo return true without restoring the file. The backup is still there
    // after that and goes only when the operation is destroyed, which is why the block has to end
    // before the last count.
    void backupDiscardedWhenUndoSkipped()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(file, oldContent));
        {
            const auto operation = create(name);
            operation->setArguments({ file, QStringLiteral("x"), QStringLiteral("UNDOOPERATION") });
            operation->backup();
            QVERIFY(operation->performOperation());
            QVERIFY(operation->undoOperation());
            QCOMPARE(backupsOf(file).size(), 1);
        }
        QVERIFY(backupsOf(file).isEmpty());
        QVERIFY(readFile(file) != oldContent);
    }

    void missingBackup_data()
    {
        // An empty message marks the operation whose undo succeeds with a warning; the test works
        // out the expected return value from it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("append warns") << QStringLiteral("AppendFile") << QString();
        QTest::newRow("prepend fails") << QStringLiteral("PrependFile")
                                       << QStringLiteral("Cannot find backup file for \"%1\".");
    }

    void missingBackup()
    {
        QFETCH(QString, name);
        QFETCH(QString, errorString);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(file, oldContent));

        const auto operation = create(name);
        operation->setArguments({ file, QStringLiteral("x") });
        operation->backup();
        QVERIFY(operation->performOperation());
        const QByteArray changed = readFile(file);
        QVERIFY(QFile::remove(operation->value(backupKey).toString()));

        if (errorString.isEmpty()) {
            // Has to be registered before the undo that logs it, and QTest fails the test if the
            // message never comes.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(
                QStringLiteral("Warning: Cannot find backup file for \"%1\". Undo will be skipped.").arg(file)));
        }
        QCOMPARE(operation->undoOperation(), errorString.isEmpty());
        QCOMPARE(operation->errorString(), errorString.replace(QStringLiteral("%1"), file));
        // Whether undo gives up with a warning or with an error, the changed file stays as it was.
        QCOMPARE(readFile(file), changed);
    }

    void errors_data()
    {
        // "%1" stands for the temporary directory, which exists only once errors() runs and is
        // filled in there, in the arguments and the message alike.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("prepend to a missing file") << QStringLiteral("PrependFile")
            << QStringList{ QStringLiteral("%1/missing"), QStringLiteral("x") } << int(UpdateOperation::OperationFailed)
            << QStringLiteral("Cannot open file \"%1/missing\" for reading: No such file or directory");
        QTest::newRow("append into a missing directory") << QStringLiteral("AppendFile")
            << QStringList{ QStringLiteral("%1/missing/file"), QStringLiteral("x") }
            << int(UpdateOperation::OperationFailed)
            << QStringLiteral("Cannot open file \"%1/missing/file\" for writing: No such file or directory");
        QTest::newRow("append without text") << QStringLiteral("AppendFile") << QStringList{ QStringLiteral("%1/f") }
            << int(UpdateOperation::InvalidArguments)
            << QStringLiteral("Invalid arguments in AppendFile: 1 arguments given, 2 to 4 arguments expected in the "
                              "form: <filename> <text to apply> [UNDOOPERATION, \"\"].");
        QTest::newRow("prepend without text") << QStringLiteral("PrependFile") << QStringList{ QStringLiteral("%1/f") }
            << int(UpdateOperation::InvalidArguments)
            << QStringLiteral("Invalid arguments in PrependFile: 1 arguments given, 2 to 4 arguments expected in the "
                              "form: <filename> <text to prepend> [UNDOOPERATION, \"\"].");
    }

    void errors()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        arguments.replaceInStrings(QStringLiteral("%1"), dir.path());
        const auto operation = create(name);
        operation->setArguments(arguments);
        operation->backup();
        // backup() has been called, but neither a missing file nor a wrong argument count may
        // leave a backup recorded.
        QVERIFY(!operation->hasValue(backupKey));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), errorString.replace(QStringLiteral("%1"), dir.path()));
    }

    // The undo puts the backup back only over the file that perform wrote,
    // and only the backup that it made: whatever has taken the place of
    // either since stays, and so does what a link put there leads to.
    void undoLeavesReplacedEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("replaced");

        for (const QString &name : { QStringLiteral("AppendFile"), QStringLiteral("PrependFile") }) {
            const QByteArray kind = name.toLatin1();
            QTest::newRow(kind + ", file made a link") << name << "link";
            QTest::newRow(kind + ", file replaced") << name << "file";
            QTest::newRow(kind + ", backup replaced") << name << "backup";
        }
    }

    void undoLeavesReplacedEntries()
    {
        QFETCH(QString, name);
        QFETCH(QString, replaced);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pub/notes.txt"));
        const QString victim = dir.filePath(QStringLiteral("bin/hello"));
        QVERIFY(writeFile(file, oldContent));
        QVERIFY(writeFile(victim, "the tool"));
        // Another user can change pub/.
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("pub"))).constData(), 0777) == 0);

        const auto operation = create(name);
        operation->setArguments({ file, QStringLiteral("more") });
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QString backup = operation->value(backupKey).toString();
        // For "link" and "file" the changed file itself is swapped, for "backup" the saved copy.
        // The entry is removed and made anew, so it is no longer the one that the operation wrote.
        const QString swapped = replaced == QLatin1String("backup") ? backup : file;
        QVERIFY(QFile::remove(swapped));
        // The link text is read from pub/, so ../bin/hello leads to the victim file. An undo that
        // wrote through it would put the old content over "the tool".
        if (replaced == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("../bin/hello"), file));
        else
            QVERIFY(writeFile(swapped, "another user's"));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(swapped, &reason))
            QSKIP(qPrintable(reason));
        // In the link row this reads through the link and gives "the tool". In the backup row it
        // is the old content with "more" added, which must stay because the operation's own backup
        // is gone.
        const QByteArray fileBefore = readFile(file);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has changed since")));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(victim), QByteArray("the tool"));
        QCOMPARE(QFileInfo(file).isSymLink(), replaced == QLatin1String("link"));
        QCOMPARE(readFile(file), fileBefore);
        if (replaced == QLatin1String("backup"))
            QCOMPARE(readFile(backup), QByteArray("another user's"));
    }

    // Another user's file, in an open folder or in one of root's, is never
    // written into: the step fails naming it, and neither it nor its undo,
    // in the run or a later one, changes the file or leaves a backup.
    void anotherUsersFile_data()
    {
        QTest::addColumn<QString>("name");
        // In a 0755 folder other users cannot add or rename entries, so only the file's owner
        // speaks against the change; the step has to be refused all the same.
        QTest::addColumn<int>("folderMode");

        for (const QString &name : { QStringLiteral("AppendFile"), QStringLiteral("PrependFile") }) {
            const QByteArray kind = name.toLatin1();
            QTest::newRow(kind + " in an open folder") << name << 0777;
            QTest::newRow(kind + " in root's folder") << name << 0755;
        }
    }

    void anotherUsersFile()
    {
        QFETCH(QString, name);
        QFETCH(int, folderMode);

        QTemporaryDir dir;
        const QString pub = dir.filePath(QStringLiteral("pub"));
        const QString file = pub + QStringLiteral("/notes.txt");
        QVERIFY(writeFile(file, oldContent));
        QVERIFY(::chmod(QFile::encodeName(pub).constData(), mode_t(folderMode)) == 0);
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(file, &reason))
            QSKIP(qPrintable(reason));
        // Set after the change of owner, since chown() can clear the set-group-ID bit. A rewrite
        // that kept only the plain permissions would lose that bit and fail the mode check below.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 02640) == 0);
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &before), 0);

        const auto operation = create(name);
        operation->setArguments({ file, QStringLiteral("more") });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot change \"%1\": it belongs to another user.").arg(file));
        // The step changed nothing, so both undos have nothing to do and must succeed: first the
        // one rebuilt from the saved form, as in a later run, then the one on the object itself.
        QVERIFY2(KarvoTest::rebuilt(*operation)->undoOperation(), qPrintable(operation->errorString()));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));

        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &after), 0);
        // The same inode shows that the file was not replaced by a new one with equal content,
        // which readFile() alone could not tell.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, uid_t(65534));
        QCOMPARE(after.st_mode & 07777, mode_t(02640));
        QCOMPARE(readFile(file), oldContent);
        QVERIFY(backupsOf(file).isEmpty());
    }

    // A file with a second name is not written in place in a folder that
    // other users can change: the name may lead to any file of the system.
    void secondName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("refused");

        for (const QString &name : { QStringLiteral("AppendFile"), QStringLiteral("PrependFile") }) {
            const QByteArray kind = name.toLatin1();
            QTest::newRow(kind + " in an open folder") << name << 0777 << true;
            // The sticky bit keeps users from renaming or deleting others' entries, but they can
            // still add a name, so the folder counts as open.
            QTest::newRow(kind + " in a sticky folder") << name << 01777 << true;
            QTest::newRow(kind + " in the owner's folder") << name << 0755 << false;
        }
    }

    void secondName()
    {
        QFETCH(QString, name);
        QFETCH(int, folderMode);
        QFETCH(bool, refused);

        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("etc/secret"));
        const QString file = dir.filePath(QStringLiteral("pub/notes.txt"));
        QVERIFY(writeFile(other, oldContent));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("pub"))));
        // A hard link: both paths name one inode, so a write in place through pub/notes.txt would
        // change etc/secret as well.
        QVERIFY(::link(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("pub"))).constData(), mode_t(folderMode)) == 0);

        const auto operation = create(name);
        operation->setArguments({ file, QStringLiteral("more") });
        operation->backup();
        QCOMPARE(operation->performOperation(), !refused);
        // After a refused step the undo has nothing to take back and returns true, and the message
        // of the failed step is still there to be compared.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        if (refused) {
            QCOMPARE(operation->errorString(), QStringLiteral("Cannot open file \"%1\" for writing: \"%1\" has another "
                                                              "name, and other users can change the folder that holds it.")
                                                   .arg(file));
            QCOMPARE(readFile(other), oldContent);
        }
        QCOMPARE(readFile(file), oldContent);
        QVERIFY(backupsOf(file).isEmpty());
    }
};

KARVO_TEST(tst_FileContentOperations)
#include "tst_filecontentoperations.moc"
