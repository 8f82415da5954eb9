/*
 * Exercises MkdirOperation from the recording of what it will create to the undo that removes it.
 * backup() stores the topmost missing folder under "createddir", performOperation() makes the
 * path, and undoOperation() removes from the stored folder downwards. backup() has to run first,
 * because once the folders exist nothing shows which of them are new. The stored value is also
 * what an operation rebuilt from its saved form works with, so some tests undo through such an
 * object or set the value by hand.
 */
#include "embeddedconfig.h"
#include "testcore.h"
#include "fixturefiles.h"
#include "lockeddirectory.h"
#include "operationfixture.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <updater/mkdiroperation.h>

#include <QTemporaryDir>
#include <QTest>

using KarvoTest::writeFile;
using ZvUpdater::MkdirOperation;
using ZvUpdater::UpdateOperation;

// Both the saved form and the tests reach the recorded folder through this key. The root path as
// its value means that nothing was created.
static const QString createdDirKey = QStringLiteral("createddir");

class tst_MkdirOperation : public QObject
{
    Q_OBJECT

private slots:
    // Paths are relative to the temporary directory, except "/", which stands for the root path.
    // The createdDir column is the first folder on the way to path that does not exist yet.
    void mkdir_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("createdDir");
        QTest::addColumn<QStringList>("extraArguments");

        // Only "a" is there, so "a/b" is the topmost new folder; the undo takes it together with
        // "c" and leaves "a".
        QTest::newRow("two levels exist") << QStringLiteral("a") << QStringLiteral("a/b/c") << QStringLiteral("a/b")
                                          << QStringList();
        QTest::newRow("nothing exists") << QString() << QStringLiteral("a/b") << QStringLiteral("a") << QStringList();
        // A backslash is an ordinary character in a file name here, so "b\c" is a single new
        // folder directly below "a".
        QTest::newRow("backslash is no separator") << QStringLiteral("a") << QStringLiteral("a/b\\c")
                                                   << QStringLiteral("a/b\\c") << QStringList();
        QTest::newRow("all exists") << QStringLiteral("a/b") << QStringLiteral("a/b") << QStringLiteral("/")
                                    << QStringList();
        QTest::newRow("kept on undo") << QStringLiteral("a") << QStringLiteral("a/b/c") << QStringLiteral("a/b")
                                      << QStringList{ QStringLiteral("UNDOOPERATION") };
        // The recorded folder follows the cleaned path: "home/a/../docs/x" is "home/docs/x", which
        // makes "home/docs" the first missing folder, not "home/a".
        QTest::newRow("through a missing folder") << QStringLiteral("home") << QStringLiteral("home/a/../docs/x")
                                                  << QStringLiteral("home/docs") << QStringList();
    }

    void mkdir()
    {
        QFETCH(QString, existing);
        QFETCH(QString, path);
        QFETCH(QString, createdDir);
        QFETCH(QStringList, extraArguments);

        QTemporaryDir dir;
        if (!existing.isEmpty())
            QVERIFY(QDir(dir.path()).mkpath(existing));
        const QString target = dir.filePath(path);
        const QString expectedCreated = createdDir == QLatin1String("/") ? QDir::rootPath() : dir.filePath(createdDir);

        MkdirOperation operation(nullptr);
        operation.setArguments(QStringList{ target } + extraArguments);
        operation.backup();
        // The value is checked before anything is created, which shows that backup() alone works
        // it out.
        QCOMPARE(operation.value(createdDirKey).toString(), expectedCreated);
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // The target is cleaned because the system resolves ".." through the folder before it, and
        // "home/a" need not exist.
        QVERIFY(QFileInfo(QDir::cleanPath(target)).isDir());

        // The undo runs on an object built from the saved form, as in a later run, so it has
        // nothing but the arguments and values that were saved.
        const auto later = KarvoTest::rebuilt(operation);
        QVERIFY(later);
        QCOMPARE(later->value(createdDirKey).toString(), expectedCreated);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        // The folder goes only if no UNDOOPERATION was given and something was created. In the
        // "all exists" row the expected folder is the root, which of course has to stay.
        const bool removed = extraArguments.isEmpty() && createdDir != QLatin1String("/");
        QCOMPARE(QFileInfo::exists(expectedCreated), !removed);
        if (!existing.isEmpty())
            QVERIFY(QFileInfo(dir.filePath(existing)).isDir());
    }

    void undoRemoval_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("removed");

        QTest::newRow("files stay without force") << QVariantMap() << false;
        QTest::newRow("force removes files and links")
            << QVariantMap{ { QStringLiteral("forceremoval"), true } } << true;
        // A value that comes back from the saved form can be text instead of a bool, so the string
        // "true" has to count as well.
        QTest::newRow("force from the saved text")
            << QVariantMap{ { QStringLiteral("forceremoval"), QStringLiteral("true") } } << true;
    }

    void undoRemoval()
    {
        QFETCH(QVariantMap, values);
        QFETCH(bool, removed);

        QTemporaryDir dir;
        const QString created = dir.filePath(QStringLiteral("created"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        // Nothing else creates "outside", so writeFile() has to make the missing folder along with
        // the file.
        QVERIFY(writeFile(outside + QStringLiteral("/keep"), "keep"));

        MkdirOperation operation(nullptr);
        operation.setArguments({ created + QStringLiteral("/sub") });
        operation.backup();
        QVERIFY(operation.performOperation());
        QVERIFY(writeFile(created + QStringLiteral("/sub/.hidden"), "x"));
        QVERIFY(writeFile(created + QStringLiteral("/file"), "x"));
        // One link leads to a folder with content and the next one to nothing. A removal that
        // followed the first would delete "keep", and one that trusted an existence check would
        // overlook the second and fail on a folder that is not empty.
        QVERIFY(QFile::link(outside, created + QStringLiteral("/sub/link")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), created + QStringLiteral("/dangling")));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            operation.setValue(it.key(), it.value());

        // The undo reports success in the row without force too: a folder that still has files in
        // it is left, not treated as an error.
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QCOMPARE(QFileInfo::exists(created), !removed);
        QVERIFY(QFile::exists(outside + QStringLiteral("/keep")));
        if (!removed)
            QVERIFY(QFile::exists(created + QStringLiteral("/sub/.hidden")));
    }

    // In these rows "%1" stands for the temporary directory, and an empty "removed" column means
    // that both folders stay.
    void undoWhichDirectory_data()
    {
        QTest::addColumn<QString>("createdDir");
        QTest::addColumn<bool>("uninstallOnly");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QString>("removed");

        // With "uninstall-only" set, the argument wins over the recorded folder: "target" goes and
        // "other" stays.
        QTest::newRow("uninstall-only takes the argument") << QStringLiteral("%1/other") << true << false
                                                           << QStringLiteral("%1/target");
        QTest::newRow("relocatable with core") << QStringLiteral("@RELOCATABLE_PATH@/other") << false << true
                                               << QStringLiteral("%1/other");
        // Without a core there is no target directory to put in for the placeholder, so nothing is
        // removed and the undo still succeeds.
        QTest::newRow("relocatable without core") << QStringLiteral("@RELOCATABLE_PATH@/other") << false << false
                                                  << QString();
        // Putting in an empty directory would turn the value into "/other", a path at the root of
        // the file system, so this case must not be resolved that way.
        QTest::newRow("relocatable with an empty target directory")
            << QStringLiteral("@RELOCATABLE_PATH@/other") << false << true << QString();
        QTest::newRow("empty takes the argument") << QString() << false << false << QStringLiteral("%1/target");
    }

    void undoWhichDirectory()
    {
        QFETCH(QString, createdDir);
        QFETCH(bool, uninstallOnly);
        QFETCH(bool, withCore);
        QFETCH(QString, removed);

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("other")));
        // Declared before the core, so that it is destroyed after it.
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        std::unique_ptr<Karvo::PackageManagerCore> core;
        if (withCore) {
            // The empty "removed" column doubles as the switch for an empty TargetDir; among the
            // rows with a core only one has it.
            const QString targetDir = removed.isEmpty() ? QString() : dir.path();
            core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
                QHash<QString, QString>{ { QStringLiteral("TargetDir"), targetDir } });
        }

        // Neither backup() nor performOperation() runs here, so the undo depends on the argument
        // and the values set below.
        MkdirOperation operation(core.get());
        operation.setArguments({ dir.filePath(QStringLiteral("target")) });
        operation.setValue(createdDirKey, QString(createdDir).replace(QStringLiteral("%1"), dir.path()));
        if (uninstallOnly)
            operation.setValue(QStringLiteral("uninstall-only"), true);
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));

        for (const QString &name : { QStringLiteral("target"), QStringLiteral("other") }) {
            const QString path = dir.filePath(name);
            // A folder has to exist exactly when it is not the one named in "removed"; with an
            // empty name both comparisons expect it to exist.
            QCOMPARE(QFileInfo::exists(path), path != QString(removed).replace(QStringLiteral("%1"), dir.path()));
        }
    }

    void undoCannotRemove()
    {
        // On the build's disk: a temporary file system may not lock for root.
        QTemporaryDir dir(QStringLiteral(TOLVANE_BINARY_DIR "/locked-XXXXXX"));
        const QString parent = dir.filePath(QStringLiteral("parent"));
        const QString created = parent + QStringLiteral("/created");
        QVERIFY(QDir().mkpath(parent));

        MkdirOperation operation(nullptr);
        operation.setArguments({ created });
        operation.backup();
        QVERIFY(operation.performOperation());
        QString refusal;
        {
            // Removing an entry needs write access to the folder that holds it, so the parent is
            // locked and not the created folder. The block ends the lock's life before the checks
            // below.
            const KarvoTest::LockedDirectory lock(parent);
            if (!lock.isLocked())
                QSKIP(qPrintable(lock.failure()));
            // The reason is taken from the lock instead of being written out, so the test is not
            // tied to one error text.
            refusal = lock.refusal();
            QVERIFY(!operation.undoOperation());
        }

        QVERIFY(QFileInfo(created).isDir());
        QCOMPARE(operation.errorString(), QStringLiteral("Cannot remove directory \"%1\": %2").arg(created, refusal));
    }

    void noArgument()
    {
        MkdirOperation operation(nullptr);
        // The number of arguments is checked by performOperation() itself, with no backup() before
        // it.
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation.errorString(),
                 QStringLiteral("Invalid arguments in Mkdir: 0 arguments given, 1 to 3 arguments expected."));
    }

    // A file or a link that leads nowhere stands in the way: the step fails
    // and its undo leaves the entry.
    void cannotCreate_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("below a file") << "file/sub" << "Not a directory";
        // This reason is the operation's own text, since the name is taken although no folder is
        // behind it; the rows around it expect the system's texts.
        QTest::newRow("dangling link") << "dangling" << "\"%1/dangling\" is a link that leads to no folder.";
        QTest::newRow("below a dangling link") << "dangling/sub" << "No such file or directory";
    }

    void cannotCreate()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(file));
        // The relative target is resolved from the folder of the link, so the link points at
        // "missing" beside it, which does not exist.
        QVERIFY(QFile::link(QStringLiteral("missing"), dir.filePath(QStringLiteral("dangling"))));
        MkdirOperation operation(nullptr);
        operation.setArguments({ dir.filePath(path) });
        operation.backup();
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::OperationFailed));
        // The two-argument arg() fills both places in one pass, so a percent sign in the path is
        // not taken for a place marker.
        QCOMPARE(operation.errorString(), QStringLiteral("Cannot create directory \"%1\": %2")
                                              .arg(dir.filePath(path), reason.replace(QStringLiteral("%1"), dir.path())));
        // Undoing a step that failed succeeds and removes nothing that was there before.
        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("dangling"))).symLinkTarget(), dir.filePath(QStringLiteral("missing")));
        QVERIFY(QFileInfo(file).isFile());
        // The folder behind the link must not have been created through it.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }
};

KARVO_TEST(tst_MkdirOperation)
#include "tst_mkdiroperation.moc"
