/*
 * Drives the "License" operation, which writes a map of file names and texts into the "Licenses"
 * folder under the core's TargetDir, then checks the disk and the error texts. The usual path is
 * to build a core and an operation with the two helpers, perform, and undo. Perform records the
 * folder as the operation's argument, and undo goes by that record and the map. The failure and
 * link tests put a file of the same name in the way, so a stray write or delete shows.
 */
#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <common/confinement/confineddirectory.h>
#include <core/packagemanagercore.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::tree;

// The map goes in as a value under this key, not as an argument, and has to be set before perform
// or undo: both complain about an empty map.
static const QString licensesKey = QStringLiteral("licenses");

// The caller owns the core. The tests declare it before the operation, which gets a bare pointer,
// so that the operation is destroyed first.
static std::unique_ptr<Karvo::PackageManagerCore> coreFor(const QString &targetDir)
{
    return KarvoTest::createInstallerCore(QHash<QString, QString>{ { QStringLiteral("TargetDir"), targetDir } });
}

// The argument list starts empty, since perform fills in the folder itself. A null core is
// allowed, for the "no core" row and the undo without input.
static std::unique_ptr<ZvUpdater::UpdateOperation> licenseOperation(const QVariantMap &licenses,
    Karvo::PackageManagerCore *core)
{
    std::unique_ptr<ZvUpdater::UpdateOperation> operation = createOperation(QStringLiteral("License"), {}, core);
    operation->setValue(licensesKey, licenses);
    return operation;
}

class tst_LicenseOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // Two components ship a licence of the same name: the first undo removes
    // it for both; undone in reverse order, as the engine undoes, the folder
    // goes with the step that made it.
    void sharedLicenseFile()
    {
        QTemporaryDir target;
        const auto core = coreFor(target.path());
        const QString folder = target.filePath(QStringLiteral("Licenses"));

        // The snowman has no Latin-1 form, so the comparison with toUtf8() below passes only if
        // the text is written as UTF-8.
        const auto first = licenseOperation({ { QStringLiteral("common.txt"), QStringLiteral("first") },
                                              { QStringLiteral("a.txt"), QStringLiteral("Grüße, ☃") } },
            core.get());
        const auto second = licenseOperation({ { QStringLiteral("common.txt"), QStringLiteral("second") },
                                               { QStringLiteral("b.txt"), QStringLiteral("b") } },
            core.get());
        QVERIFY2(first->performOperation(), qPrintable(first->errorString()));
        QVERIFY2(second->performOperation(), qPrintable(second->errorString()));

        QCOMPARE(first->arguments(), QStringList(folder));
        // The hex digits stand for owner, user, group and others. 0x7755 is therefore rwxr-xr-x,
        // the mode expected of a folder that perform makes.
        QCOMPARE(QFileInfo(folder).permissions() & 0x7777, QFileDevice::Permissions(0x7755));
        QCOMPARE(readFile(folder + QStringLiteral("/a.txt")), QStringLiteral("Grüße, ☃").toUtf8());
        QCOMPARE(readFile(folder + QStringLiteral("/common.txt")), QByteArray("second"));
        QCOMPARE(tree(folder), (QStringList{ QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                                     QStringLiteral("common.txt") }));

        // The undo works from the folder it recorded, whatever the core says now.
        core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/nonexistent"));
        // Takes away common.txt and b.txt, the names in the second map, although the first step
        // wrote a common.txt too. The folder stays, as a.txt is still in it.
        QVERIFY(second->undoOperation());
        QCOMPARE(tree(folder), QStringList(QStringLiteral("a.txt")));
        // The first step is undone through an object rebuilt from it, so the recorded folder and
        // the fact that this step made it must both survive the rebuilding. Its common.txt is
        // already gone, which has to count as success.
        const auto firstLater = KarvoTest::rebuilt(*first, core.get());
        QVERIFY(firstLater);
        QVERIFY(firstLater->undoOperation());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo(target.path()).isDir());
    }

    // A licence folder that was there before the perform, emptied by the
    // undo, stays with its mode: the step did not make it.
    void existingFolderStays()
    {
        QTemporaryDir target;
        const auto core = coreFor(target.path());
        const QString folder = target.filePath(QStringLiteral("Licenses"));
        QVERIFY(QDir().mkdir(folder));
        // Mode 0750 differs from the 0755 of a folder made by perform, so a perform that reset the
        // mode of an existing folder would be noticed.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
        const QFileDevice::Permissions mode = QFileInfo(folder).permissions();

        const auto operation = licenseOperation({ { QStringLiteral("a.txt"), QStringLiteral("a") } }, core.get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(folder), QStringList());
        QCOMPARE(QFileInfo(folder).permissions(), mode);
    }

    void performFailures_data()
    {
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QString>("error");

        const QVariantMap one{ { QStringLiteral("a.txt"), QStringLiteral("a") } };
        QTest::newRow("no licences") << QVariantMap() << true << QStringLiteral("No license files found to copy.");
        QTest::newRow("no core") << one << false
                                 << QStringLiteral("Needed installer object in License operation is empty.");
        // Each bad name joins the valid a.txt, and a QVariantMap is walked in key order. With
        // "sub/x" the valid name comes first, so a perform that checked names while writing would
        // already have overwritten a.txt: the names have to be checked before the first write.
        for (const char *name : { "", ".", "..", "../x", "sub/x", "/etc/x" }) {
            QVariantMap licenses = one;
            licenses.insert(QString::fromLatin1(name), QStringLiteral("text"));
            QTest::newRow(qPrintable(QStringLiteral("name \"%1\"").arg(QString::fromLatin1(name))))
                << licenses << true << QStringLiteral("Invalid license file name \"%1\".").arg(QString::fromLatin1(name));
        }
    }

    // A failing perform writes nothing, and its undo at rollback removes
    // nothing of another component's.
    void performFailures()
    {
        QFETCH(QVariantMap, licenses);
        QFETCH(bool, withCore);
        QFETCH(QString, error);

        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("target"));
        // Has the name used in the map but other content, so both a write by perform and a delete
        // by undo would show.
        QVERIFY(KarvoTest::writeFile(target + QStringLiteral("/Licenses/a.txt"), "other component"));
        const auto core = coreFor(target);
        const auto operation = licenseOperation(licenses, withCore ? core.get() : nullptr);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(ZvUpdater::UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), error);

        // Undo after a failed perform must still succeed. Where the map names a.txt, that name
        // alone must not be enough to delete the file.
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(root.path()), (QStringList{ QStringLiteral("target/"), QStringLiteral("target/Licenses/"),
                                                          QStringLiteral("target/Licenses/a.txt") }));
        QCOMPARE(readFile(target + QStringLiteral("/Licenses/a.txt")), QByteArray("other component"));
    }

    // A licence that cannot be written fails; what was written before stays
    // for the undo.
    void unwritableLicense()
    {
        QTemporaryDir target;
        const QString folder = target.filePath(QStringLiteral("Licenses"));
        // A directory in the place of b.txt makes the write fail even for root. Key order puts
        // a.txt first, so it is on disk by the time b.txt fails.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/b.txt")));
        const auto core = coreFor(target.path());
        const auto operation = licenseOperation({ { QStringLiteral("a.txt"), QStringLiteral("a") },
                                                  { QStringLiteral("b.txt"), QStringLiteral("b") } }, core.get());
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(ZvUpdater::UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), QStringLiteral("Can not write license file \"%1/b.txt\".").arg(folder));
        QCOMPARE(readFile(folder + QStringLiteral("/a.txt")), QByteArray("a"));

        // Removes a.txt and passes over the directory b.txt without failing.
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(folder), QStringList(QStringLiteral("b.txt/")));
    }

    // The licence folder a link out of the installation, before the perform
    // or between perform and undo: nothing outside is written or removed.
    void folderLinkedOut_data()
    {
        QTest::addColumn<bool>("beforeUndo");

        QTest::newRow("at perform") << false;
        QTest::newRow("at undo") << true;
    }

    void folderLinkedOut()
    {
        QFETCH(bool, beforeUndo);

        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("T"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        const QString folder = target + QStringLiteral("/Licenses");
        // Same name as the licence: following the link would overwrite or delete this very file.
        QVERIFY(KarvoTest::writeFile(outside + QStringLiteral("/a.txt"), "outside's own"));
        QVERIFY(QDir().mkpath(target));
        const QStringList outsideBefore = tree(outside);
        Karvo::ConfinedDirectory::setInstallationDirectory(target);
        // The installation directory is set through a static function and would outlast the test.
        // The guard clears it even when a QVERIFY returns early, so that later tests do not run
        // with it.
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });
        const auto core = coreFor(target);
        const auto operation = licenseOperation({ { QStringLiteral("a.txt"), QStringLiteral("licence") } }, core.get());

        if (beforeUndo) {
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            // The real folder moves aside and a link takes its name, so the path that perform
            // recorded now leads outside.
            QVERIFY(QFile::rename(folder, target + QStringLiteral("/gone")) && QFile::link(outside, folder));
        } else {
            QVERIFY(QFile::link(outside, folder));
            QVERIFY(!operation->performOperation());
            QCOMPARE(operation->errorString(), QStringLiteral("Can not write license file \"%1/a.txt\".").arg(folder));
        }
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(outside), outsideBefore);
        QCOMPARE(readFile(outside + QStringLiteral("/a.txt")), QByteArray("outside's own"));
    }

    void undoWithoutInput_data()
    {
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("warnings");

        // A recorded folder with an empty map gives a warning, while a map without a recorded
        // folder is passed over silently. The undo succeeds either way.
        QTest::newRow("no licences") << QVariantMap() << QStringList(QStringLiteral("@Folder@"))
                                     << QStringList(QStringLiteral("No license files found to delete."));
        QTest::newRow("no folder") << QVariantMap{ { QStringLiteral("a.txt"), QStringLiteral("a") } }
                                   << QStringList() << QStringList();
    }

    void undoWithoutInput()
    {
        QFETCH(QVariantMap, licenses);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, warnings);

        QTemporaryDir dir;
        QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("a.txt")), "a"));
        const auto operation = licenseOperation(licenses, nullptr);
        // replaceInStrings changes the fetched list in place and returns it. The marker becomes
        // the real path here because the temporary folder does not exist yet when the rows are
        // built.
        operation->setArguments(arguments.replaceInStrings(QStringLiteral("@Folder@"), dir.path()));
        {
            const KarvoTest::LogCapture log;
            QVERIFY(operation->undoOperation());
            QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), warnings);
        }
        QCOMPARE(tree(dir.path()), QStringList(QStringLiteral("a.txt")));
    }
};

KARVO_TEST(tst_LicenseOperation)

#include "tst_licenseoperation.moc"
