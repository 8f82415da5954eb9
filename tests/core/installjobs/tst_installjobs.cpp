/*
 * Runs the install, update, uninstall and offline generation jobs of a core on temporary folders
 * and compares what they leave: files, the component record, stored operations, status and log
 * lines. A typical test builds a core and its components, works out what to install, adds real or
 * fake operations, runs the job and then looks. The fakes fail, count or note their calls, which
 * makes order and rollback visible. Box answers, progress, the number of parallel operations and
 * the remote client are shared by the whole process, so tests that depend on them reset or restore
 * them.
 */
#include "archivefixture.h"
#include "componentset.h"
#include "corefixture.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "logcapture.h"
#include "programrun.h"
#include "sleeper.h"
#include "sourcerepository.h"
#include "testcore.h"
#include "testregistry.h"

#include <archive/libarchivearchive.h>
#include <common/messageboxhandler.h>
#include <common/repository.h>
#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/resourcecollectionmanager.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <components/componentmodelhelper.h>
#include <core/progresscoordinator.h>
#include <operations/init.h>
#include <tools/depotmill.h>
#include <tools/kitforge.h>
#include <remote/adminauthorization.h>
#include <remote/remoteclient.h>
#include <updater/job.h>
#include <updater/localpackagehub.h>
#include <updater/updateoperationfactory.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QResource>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <stdexcept>

using Karvo::MessageBoxHandler;
using Karvo::Operation;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::ComponentSet;
using KarvoTest::CoreFixture;

namespace {

// Boxes outside this list keep their default button, which is why the row about an operation that
// does not exist sets an answer of its own.
const QStringList AnsweredBoxes = { QStringLiteral("installationErrorWithCancel"),
    QStringLiteral("installationErrorWithIgnore"), QStringLiteral("stopProcessesForUpdates") };

// Answers the job's boxes while it lives; at the end every box falls back to
// its default button again.
class BoxAnswers
{
public:
    // NoButton as the answer means that none is set: the box then replies with its default button,
    // which the rows with NoButton rely on.
    explicit BoxAnswers(QMessageBox::StandardButton answer)
    {
        for (const QString &identifier : AnsweredBoxes)
            MessageBoxHandler::instance()->setAutomaticAnswer(identifier, answer);
    }
    // The handler is one object for the whole process, so an answer left set would also reply to
    // the boxes of later tests.
    ~BoxAnswers()
    {
        for (const QString &identifier : AnsweredBoxes)
            MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::NoButton);
    }
};

// An operation that fails its perform with the given code, or throws.
class FailingOperation : public Operation
{
public:
    // With throws set the code is never reported, because performOperation leaves before it
    // reaches setError.
    FailingOperation(PackageManagerCore *core, int code, bool throws = false)
        : Operation(core), m_code(code), m_throws(throws)
    {
        setName(QStringLiteral("Failing"));
    }
    void backup() override {}
    // The call is counted before it can fail, so performs includes attempts that end in an
    // exception.
    bool performOperation() override
    {
        ++performs;
        // A plain standard exception and not a Karvo::Error, so the job has to catch both kinds
        // and show the text of either.
        if (m_throws)
            throw std::runtime_error("the disk is on fire");
        setError(m_code, QStringLiteral("cannot do it"));
        return false;
    }
    // Undo succeeds, so a rollback that includes this operation adds no second failure to the one
    // under test.
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

    // Each Retry answer adds one: a first attempt and five retries make 6.
    int performs = 0;

private:
    const int m_code;
    const bool m_throws;
};

// An unpack operation of a given size that always succeeds.
class SizedOperation : public Operation
{
public:
    SizedOperation(PackageManagerCore *core, quint64 size) : Operation(core), m_size(size)
    {
        setName(QStringLiteral("Sized"));
        // The group is what makes this an unpack operation, the kind that unpackComponents is
        // called for in the tests below.
        setGroup(Operation::Unpack);
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    // The hint decides two things in the unpack step: larger hints are performed first, and each
    // operation's part of the progress is in proportion to its hint.
    quint64 sizeHint() override { return m_size; }

private:
    const quint64 m_size;
};

// A stored operation that notes its undo.
class RecordingOperation : public Operation
{
public:
    // The list is borrowed and has to be alive whenever an undo can run. Operations of several
    // components may share one list, which then shows the undo order across all of them.
    RecordingOperation(PackageManagerCore *core, const QString &name, QStringList *undone)
        : Operation(core), m_undone(undone)
    {
        setName(name);
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override
    {
        m_undone->append(name());
        return true;
    }
    bool testOperation() override { return true; }

private:
    QStringList *const m_undone;
};

// An unpack operation of a given size that reports its progress once done.
class ProgressOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    // QObject has to stay the first base class, since moc requires it there. The operation behaves
    // like SizedOperation except that it reports its progress, so a test can mix the two and see
    // what the report alone adds.
    ProgressOperation(PackageManagerCore *core, quint64 size) : Operation(core), m_size(size)
    {
        setName(QStringLiteral("Progress"));
        setGroup(Operation::Unpack);
    }
    void backup() override {}
    bool performOperation() override
    {
        // Reports the whole of its work at once, 1.0, while the perform is still running; the step
        // then credits the operation's full weight.
        emit progressChanged(1.0);
        return true;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    quint64 sizeHint() override { return m_size; }

Q_SIGNALS:
    void progressChanged(double progress);

private:
    const quint64 m_size;
};

// Interrupts the run when the progress status reads the text.
void interruptAt(PackageManagerCore *core, const QString &status)
{
    // The coordinator outlives each core. With the core as context object, the connection ends
    // when the core goes and cannot interrupt a core that no longer exists.
    QObject::connect(Karvo::ProgressCoordinator::instance(),
        &Karvo::ProgressCoordinator::additionalProgressStatusChanged, core,
        [core, status](const QString &text) {
            // The whole text has to match: waiting for "1 of 3 operations rolled back." ignores "2
            // of 3" and also a "1 of" with another total.
            if (text == status)
                core->interrupt();
        });
}

// A stored operation whose undo always fails.
class StuckOperation : public Operation
{
public:
    // Stored operations of this kind keep a removal from ever completing, so the test can see how
    // often the undo is tried and what stays stored afterwards.
    explicit StuckOperation(PackageManagerCore *core) : Operation(core)
    {
        setName(QStringLiteral("Stuck"));
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override
    {
        // Counts attempts and not failures that were reported, so a retry that never reaches the
        // operation would show.
        ++undos;
        setError(OperationFailed, QStringLiteral("still there"));
        return false;
    }
    bool testOperation() override { return true; }

    int undos = 0;
};

// The names come in list order, so comparing the result checks the order as well as the content.
// The operations stay with their owner.
QStringList operationNames(const QList<Operation *> &operations)
{
    QStringList names;
    for (const Operation *operation : operations)
        names.append(operation->name());
    return names;
}

// Gives the 20-byte digest as 40 hexadecimal characters, or an empty array when the file cannot be
// opened; writeSha1 turns that empty result into a failure.
QByteArray sha1Of(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
}

// Writes the checksum beside the file under the full name plus ".sha1": "1.0data.7z" gets
// "1.0data.7z.sha1". The file needs its final name and content before this call.
bool writeSha1(const QString &fileName)
{
    QFile sha1(fileName + QLatin1String(".sha1"));
    // Only 40 written characters count as success. For an unreadable file sha1Of gives nothing,
    // write returns 0, and 0 is not 40.
    return sha1.open(QIODevice::WriteOnly) && sha1.write(sha1Of(fileName)) == 40;
}

// Packs one folder with one file whose content is its own name: for "a" and "a.txt" the archive
// a.7z holds a/a.txt with the text "a.txt", so extracting it gives <target>/a/a.txt. The result is
// the archive's path, or an empty string when writing failed.
QString writeArchive(const QString &dir, const QString &name, const QString &file)
{
    const QString path = dir + QLatin1Char('/') + name + QLatin1String(".7z");
    const QString error = writeFixtureArchive(path, { { FixtureEntry::Directory, name, {}, {}, 0755 },
        { FixtureEntry::File, name + QLatin1Char('/') + file, {}, file.toUtf8() } });
    return error.isEmpty() ? path : QString();
}

} // namespace

// The test slots take their rows from the slot of the same name with "_data" added. Each test
// makes a core of its own, or starts a program that does, so only the objects shared by the
// process can carry state from one row to the next.
class tst_InstallJobs : public QObject
{
    Q_OBJECT

private:
    // Three components, each extracting one archive into the target.
    void addExtractions(const ComponentSet &set, const QString &archiveDir, const QString &target)
    {
        // Folder, file and component share one name, so a leftover such as <target>/a/a.txt tells
        // at once whose extraction was not undone.
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
            const QString archive = writeArchive(archiveDir, name, name + QLatin1String(".txt"));
            QVERIFY(!archive.isEmpty());
            QVERIFY(set[name]->addOperation(QStringLiteral("Extract"), { archive, target }));
        }
    }

private Q_SLOTS:
    // Runs once, before any test: the tests create operations by name, such as "Extract" and
    // "Mkdir", which the factory has to know by then.
    void initTestCase() { Karvo::init(); }

    // Three components from a local repository folder; b's script adds a
    // directory and asks for two processes to be stopped.
    void installFillsTarget()
    {
        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        // Holds the repository, the script's source folder and the cache, and takes them all away
        // at the end of the test.
        QTemporaryDir repositoryDir;
        const QString repository = repositoryDir.filePath(QStringLiteral("repo"));
        QByteArray catalogue = "<Updates><ApplicationName>Product</ApplicationName>"
                               "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const QString &name : { QStringLiteral("ra"), QStringLiteral("rb"), QStringLiteral("rc") }) {
            const QString packageDir = repository + QLatin1Char('/') + name;
            QVERIFY(QDir().mkpath(packageDir));
            const QString archive = writeArchive(packageDir, name, name + QLatin1String(".txt"));
            // In the repository an archive carries the version in front of its name, while the
            // catalogue lists it without: version 1.0 and "data.7z" make "1.0data.7z". The
            // checksum is written after the rename because its file name follows the archive's.
            QVERIFY(QFile::rename(archive, packageDir + QLatin1String("/1.0data.7z")));
            QVERIFY(writeSha1(packageDir + QLatin1String("/1.0data.7z")));
            QByteArray entry = "<PackageUpdate><Name>" + name.toUtf8() + "</Name>"
                "<DisplayName>" + name.toUpper().toUtf8() + "</DisplayName>"
                "<Description>about " + name.toUtf8() + "</Description>"
                "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                "<UncompressedSize>42</UncompressedSize>"
                "<DownloadableArchives>data.7z</DownloadableArchives>";
            if (name == QLatin1String("rb")) {
                // The script is written outside the repository folder, so the repository offers it
                // only inside the meta archive.
                const QString scriptDir = repositoryDir.filePath(QStringLiteral("meta/rb"));
                QVERIFY(QDir().mkpath(scriptDir));
                QFile script(scriptDir + QLatin1String("/installscript.qs"));
                QVERIFY(script.open(QIODevice::WriteOnly));
                // The constructor function asks for the two processes. createOperations calls the
                // component's default first, so the "Mkdir" is added behind the default operations
                // and not in place of them.
                script.write("function Component() {\n"
                             "    component.addStopProcessForUpdateRequest(\"@TargetDir@/one\");\n"
                             "    component.addStopProcessForUpdateRequest(\"two\");\n"
                             "}\n"
                             "Component.prototype.createOperations = function() {\n"
                             "    component.createOperations();\n"
                             "    component.addOperation(\"Mkdir\", \"@TargetDir@/made\");\n"
                             "}\n");
                // Closing writes out what is still buffered; the archive made next could otherwise
                // hold an incomplete script.
                script.close();
                Karvo::LibArchiveArchive meta(packageDir + QLatin1String("/1.0meta.7z"));
                QVERIFY(meta.create({ scriptDir }));
                // The checksum in the catalogue is that of the finished meta archive, so it can
                // only be taken after create has returned.
                entry += "<Script>installscript.qs</Script><SHA1>"
                    + sha1Of(packageDir + QLatin1String("/1.0meta.7z")) + "</SHA1>";
            }
            catalogue += entry + "</PackageUpdate>";
        }
        catalogue += "</Updates>";
        QFile updates(repository + QLatin1String("/Updates.xml"));
        QVERIFY(updates.open(QIODevice::WriteOnly));
        updates.write(catalogue);
        // The fetch below reads this file by its path, so the content has to be on disk before
        // that.
        updates.close();

        Karvo::Settings &settings = PackageManagerCorePrivate::get(core)->data.settings();
        settings.setLocalCachePath(repositoryDir.filePath(QStringLiteral("cache")));
        settings.setDefaultRepositories({ Karvo::Repository(QUrl::fromLocalFile(repository), true) });
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        const QList<Karvo::Component *> all = core->components(PackageManagerCore::RootItems);
        QCOMPARE(all.size(), 3);
        // The calculation that follows works from the check states, so they have to be set before
        // it.
        for (Karvo::Component *component : all)
            component->setCheckState(Qt::Checked);
        QVERIFY(core->calculateComponentsToInstall());
        // Without this the job would also write a maintenance tool into the target, which this
        // test does not look at.
        core->disableWriteMaintenanceTool();
        core->setCommandLineInstance(true);

        QSignalSpy started(core, &PackageManagerCore::installationStarted);
        QSignalSpy finished(core, &PackageManagerCore::installationFinished);
        QVERIFY(core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);

        for (const QString &name : { QStringLiteral("ra"), QStringLiteral("rb"), QStringLiteral("rc") })
            QVERIFY(QFile::exists(fixture.targetDir() + QStringLiteral("/%1/%1.txt").arg(name)));
        QVERIFY(QFileInfo(fixture.targetDir() + QLatin1String("/made")).isDir());

        // The record is read from disk by a hub of its own, not from the core's memory, so the
        // checks cover what was really written.
        ZvUpdater::LocalPackageHub hub;
        hub.setFileName(fixture.targetDir() + QLatin1String("/components.xml"));
        QVERIFY(hub.isValid());
        QCOMPARE(hub.packageInfoCount(), 3);
        const ZvUpdater::LocalPackage b = hub.packageInfo(QStringLiteral("rb"));
        QCOMPARE(b.version, QStringLiteral("1.0"));
        QCOMPARE(b.title, QStringLiteral("RB"));
        QCOMPARE(b.description, QStringLiteral("about rb"));
        // The size comes from the catalogue entry: 42 is far from the real size of the archive's
        // content, so a measured value would fail.
        QCOMPARE(b.uncompressedSize, quint64(42));
        QCOMPARE(b.installDate, QDate::currentDate());
        QVERIFY(!b.virtualPackage);
        QVERIFY(!b.forcedInstallation);

        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // Operations carry the name of their component as a value; collecting by it keeps their
        // order in the run.
        QList<Operation *> ofB;
        for (Operation *operation : std::as_const(d->currentRunOperations)) {
            if (operation->value(QStringLiteral("component")).toString() == QLatin1String("rb"))
                ofB.append(operation);
        }
        QVERIFY(!ofB.isEmpty());
        QCOMPARE(ofB.last()->name(), QStringLiteral("FakeStopProcessForUpdate"));
        // Both requests end in one argument, joined by a comma, and "@TargetDir@" stays as it was
        // written and is not replaced by the path.
        QCOMPARE(ofB.last()->arguments(), QStringList { QStringLiteral("@TargetDir@/one,two") });
    }

    // The failure column is a small notation: "target:" with a kind of directory, "code:" with the
    // error code of a fake operation, or a single word for a special set-up. box is the text
    // expected behind "installationError : Error : ", and empty when no such box may appear.
    // leavesRecord tells whether components.xml exists afterwards.
    void installFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("leavesRecord");

        QTest::newRow("empty target") << "target:" << int(QMessageBox::NoButton)
            << int(PackageManagerCore::Failure) << "Variable 'TargetDir' not set." << false;
        QTest::newRow("home directory") << "target:home" << int(QMessageBox::NoButton)
            << int(PackageManagerCore::Failure)
            << QStringLiteral("As the install directory is completely deleted on uninstall, "
                              "installing in %1 is forbidden.").arg(QDir::homePath()) << false;
        QTest::newRow("cancel") << "code:128" << int(QMessageBox::Cancel)
            << int(PackageManagerCore::Canceled) << QString() << false;
        // No answer set: the box's default button answers, as in an unattended run.
        QTest::newRow("default button") << "code:128" << int(QMessageBox::NoButton)
            << int(PackageManagerCore::Canceled) << QString() << false;
        // Ignoring lets the run succeed with either code. The two rows differ in what happens to
        // the failed operation afterwards, which the end of the test checks.
        QTest::newRow("ignore 128") << "code:128" << int(QMessageBox::Ignore)
            << int(PackageManagerCore::Success) << QString() << true;
        QTest::newRow("ignore 1") << "code:1" << int(QMessageBox::Ignore)
            << int(PackageManagerCore::Success) << QString() << true;
        // Retries run out: the run then ends as a failure that shows the operation's own text, not
        // as a cancel.
        QTest::newRow("retry keeps failing") << "code:128" << int(QMessageBox::Retry)
            << int(PackageManagerCore::Failure) << "cannot do it" << false;
        QTest::newRow("std exception") << "throw" << int(QMessageBox::NoButton)
            << int(PackageManagerCore::Failure) << "the disk is on fire" << false;
        QTest::newRow("tool not writable") << "tool" << int(QMessageBox::NoButton)
            << int(PackageManagerCore::Failure) << "Cannot write the maintenance tool." << false;
        // The refused creation cancels the run, as a cancel in its box does.
        QTest::newRow("operation does not exist") << "missing" << int(QMessageBox::Abort)
            << int(PackageManagerCore::Canceled) << QString() << false;
        // The folder is created only when the row runs, so its path is not known here; "@R@" holds
        // its place until the test replaces it.
        QTest::newRow("archive missing from the repository") << "download" << int(QMessageBox::NoButton)
            << int(PackageManagerCore::Failure)
            << "Cannot open file \"@R@/c/1.0data.7z\" for reading: No such file or directory" << false;
    }

    // Whatever fails, the archives already extracted are gone again and no
    // record is left behind; an ignored failure is kept for undo by its code.
    void installFailures()
    {
        QFETCH(QString, failure);
        QFETCH(int, answer);
        QFETCH(int, status);
        QFETCH(QString, box);
        QFETCH(bool, leavesRecord);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("a checked; b checked; c checked"));
        QVERIFY(core->calculateComponentsToInstall());
        QTemporaryDir archives;
        addExtractions(set, archives.path(), fixture.targetDir());
        // Every other row switches the tool off, so that no failure of its writing can mix with
        // the one under test; here the writing itself has to fail.
        core->disableWriteMaintenanceTool(failure != QLatin1String("tool"));
        core->setCommandLineInstance(true);

        FailingOperation *failing = nullptr;
        if (failure.startsWith(QLatin1String("target:"))) {
            // Skips the seven characters of "target:": "target:home" leaves "home", and "target:"
            // leaves an empty text, which sets an empty TargetDir.
            const QString target = failure.mid(7);
            core->setValue(QStringLiteral("TargetDir"),
                target == QLatin1String("home") ? QDir::homePath() : QString());
        } else if (failure == QLatin1String("tool")) {
            // A directory where the maintenance tool's data must go.
            QVERIFY(QDir(fixture.targetDir()).mkpath(
                core->settings().maintenanceToolName() + QLatin1String(".dat/in-the-way")));
        } else if (failure == QLatin1String("download")) {
            Karvo::Component *c = set[QStringLiteral("c")];
            c->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            // The repository is a plain folder below the temporary one. The checksum file placed
            // in it has the usual 40 characters, so the download gets past the checksum and fails
            // at the archive itself.
            c->setRepositoryUrl(QUrl::fromLocalFile(archives.filePath(QStringLiteral("repository"))));
            c->setLocalTempPath(archives.path());
            QVERIFY(QDir(archives.path()).mkpath(QStringLiteral("c")));
            // Its checksum is there, the archive is not.
            QVERIFY(KarvoTest::writeFile(archives.filePath(QStringLiteral("repository/c/1.0data.7z.sha1")),
                QByteArray(40, 'a')));
            // Listed without its version; with the version 1.0 set above, the file looked for is
            // c/1.0data.7z, the one named in the expected message.
            c->addDownloadableArchives(QStringLiteral("data.7z"));
            box.replace(QLatin1String("@R@"), archives.filePath(QStringLiteral("repository")));
        } else if (failure == QLatin1String("missing")) {
            // The box appears while the operation is being created, before the run, so the answer
            // is needed only around this one call and is taken back right after it.
            MessageBoxHandler::instance()->setAutomaticAnswer(
                QStringLiteral("OperationDoesNotExistError"), QMessageBox::Abort);
            // An unknown name makes addOperation return false. The core remembers the refusal, and
            // the run started later ends as canceled.
            QVERIFY(!set[QStringLiteral("c")]->addOperation(QStringLiteral("Foo"), {}));
            MessageBoxHandler::instance()->setAutomaticAnswer(
                QStringLiteral("OperationDoesNotExistError"), QMessageBox::NoButton);
        } else {
            // The part behind the colon is the code: "code:128" gives 128. "throw" has no such
            // part and gives 0, which does not matter because the operation throws first.
            failing = new FailingOperation(core, failure.section(QLatin1Char(':'), 1).toInt(),
                failure == QLatin1String("throw"));
            // Ties the operation to component c, which takes it over. The pointer is kept only to
            // look at the operation after the run.
            failing->setValue(QStringLiteral("component"), QStringLiteral("c"));
            set[QStringLiteral("c")]->addOperation(failing);
        }

        // Lives until the end of the test, so it covers each box the run may show, and clears the
        // answers even when a check returns early.
        const BoxAnswers answers { QMessageBox::StandardButton(answer) };
        // Has to exist before the run, because the checks below read the boxes and the rollback
        // from the log.
        KarvoTest::LogCapture log;
        const bool result = core->runInstaller();
        QCOMPARE(result, status == PackageManagerCore::Success);
        QCOMPARE(core->status(), status);

        const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        // A box shows up in the log as identifier, title and text, with " : " between them. For a
        // row without a box this is only the beginning of such a line, and no whole line may equal
        // it.
        const QString boxLine = QLatin1String("installationError : Error : ") + box;
        QVERIFY2(lines.contains(boxLine) == !box.isEmpty(),
                 qPrintable(lines.filter(QStringLiteral("installationError")).join(QLatin1Char('\n'))));
        // Looks for the identifier anywhere, so an unexpected box with another text is found too.
        // The blank and colon matter: "installationErrorWithCancel" begins the same way but does
        // not match.
        QCOMPARE(lines.join(QLatin1Char('\n')).contains(QLatin1String("installationError :")),
            !box.isEmpty());
        // A failure announces its rollback in the log. A canceled run also undoes its work, as the
        // check on a.txt shows, but without this line.
        QCOMPARE(lines.join(QLatin1Char('\n')).contains(QLatin1String("ROLLING BACK operations=")),
            status == PackageManagerCore::Failure);
        if (status != PackageManagerCore::Success)
            QVERIFY(lines.contains(QLatin1String("Installation aborted!")));

        const bool extracted = QFile::exists(fixture.targetDir() + QLatin1String("/a/a.txt"));
        QCOMPARE(extracted, status == PackageManagerCore::Success);
        QCOMPARE(QFile::exists(fixture.targetDir() + QLatin1String("/components.xml")),
            leavesRecord);
        // One first attempt and five retries; after those the run gives up although the answer is
        // still Retry.
        if (failure == QLatin1String("code:128") && answer == QMessageBox::Retry)
            QCOMPARE(failing->performs, 6);
        // The fake operation exists only in the "code:" and "throw" rows; in the others the
        // pointer is null.
        if (failing && status == PackageManagerCore::Success) {
            // Kept for undo, or else deleted with the engine.
            PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
            // An ignored failure with code 128 counts as done and joins the run's operations, so
            // an uninstall would undo it. With code 1 it is left out of them and is only held
            // until it can be deleted.
            QCOMPARE(d->currentRunOperations.contains(failing), failure == QLatin1String("code:128"));
            QCOMPARE(d->ownedOperations.contains(failing), failure == QLatin1String("code:1"));
        }
    }

    // The backups start in collection order, the performs largest first, and
    // the run list follows the performs.
    void unpackOrder()
    {
        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("a checked; b checked; c checked"));
        // In collection order these are the sizes of a, b and c; performed largest first, the run
        // has to be b, c, a.
        const QList<quint64> hints = { 10, 300, 20 };
        int i = 0;
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
            auto *operation = new SizedOperation(core, hints.at(i++));
            operation->setValue(QStringLiteral("component"), name);
            set[name]->addOperation(operation);
        }
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // Calls the unpack step alone, outside a run. The components are therefore not marked as
        // installed, which decides who owns their operations afterwards.
        d->unpackComponents(set.list({ QStringLiteral("a"), QStringLiteral("b"),
            QStringLiteral("c") }), 0.1);
        // Filled from a list that is taken out of the core in the same step: if the core kept the
        // pointers, it would delete operations that the components delete as well.
        QList<quint64> order;
        // The components were never marked installed: they still own these.
        for (Operation *operation : std::exchange(d->currentRunOperations, {}))
            order.append(operation->sizeHint());
        QCOMPARE(order, (QList<quint64> { 300, 20, 10 }));
    }

    // The setting is text. Of the values tried, an empty one and "false" keep the directory, while
    // "True" and "yes" remove it.
    void uninstallUndoesNewestFirst_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<bool>("targetRemoved");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("True") << "True" << true;
        QTest::newRow("yes") << "yes" << true;
    }

    void uninstallUndoesNewestFirst()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(bool, targetRemoved);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("x installed; y installed; z installed"),
            QStringLiteral("uninstaller"));
        QVERIFY(set.isValid());
        // A file that no operation created. It survives when only the installation is removed and
        // goes when the whole target directory does.
        const QString other = fixture.targetDir() + QLatin1String("/others.txt");
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        core->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        core->setValue(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt"));
        const QString toolName = core->settings().maintenanceToolName();
        // No stored operation stands for these files, so undoing the operations cannot remove
        // them; the uninstall job has to delete them itself, whatever RemoveTargetDir says.
        const QStringList toolFiles = { toolName, toolName + QLatin1String(".dat"),
            core->settings().maintenanceToolIniFile(), QStringLiteral("network.xml"),
            QStringLiteral("InstallationLog.txt") };
        for (const QString &name : toolFiles) {
            // Opening for writing creates an empty file, and the object closes it at the end of
            // each turn; only its existence matters.
            QFile tool(fixture.targetDir() + QLatin1Char('/') + name);
            QVERIFY(tool.open(QIODevice::WriteOnly));
        }

        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // Nested folders, each made by one component's step and followed by
        // a step that notes its undo.
        QStringList undoOrder;
        // Grows by one level each turn: <target>/x, then x/y, then x/y/z. A folder can go only
        // when it is empty, so undoing in any other order than z, y, x would leave folders behind.
        QString dir = fixture.targetDir();
        for (const QString &name : { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z") }) {
            dir += QLatin1Char('/') + name;
            Operation *mkdir = ZvUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("Mkdir"), core);
            mkdir->setArguments({ dir });
            mkdir->setValue(QStringLiteral("component"), name);
            // Performed right here, so that the uninstall finds a real folder to undo, as after an
            // earlier installation.
            QVERIFY(mkdir->performOperation());
            // From here on the core owns the operation. The list runs from oldest to newest, and
            // undo walks it backwards.
            d->performedOperations.append(mkdir);
            auto *recording = new RecordingOperation(core, name, &undoOrder);
            recording->setValue(QStringLiteral("component"), name);
            d->performedOperations.append(recording);
        }
        // Has to be connected before the run, since the coordinator reports each step only as it
        // happens.
        QSignalSpy statuses(Karvo::ProgressCoordinator::instance(),
            &Karvo::ProgressCoordinator::additionalProgressStatusChanged);

        QVERIFY(core->runUninstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        QStringList texts;
        for (const QList<QVariant> &args : std::as_const(statuses))
            texts.append(args.first().toString());
        QCOMPARE(undoOrder, (QStringList { QStringLiteral("z"), QStringLiteral("y"), QStringLiteral("x") }));
        // Three components with two operations each make 6. The first and the last message
        // together show that the count starts at 1 and reaches the total.
        QVERIFY(texts.contains(QStringLiteral("1 of 6 operations rolled back.")));
        QVERIFY(texts.contains(QStringLiteral("6 of 6 operations rolled back.")));
        for (const QString &name : { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z") })
            QVERIFY(set[name]->isUninstalled());
        // Looking at x is enough for all three folders, because y and z lie inside it.
        QVERIFY(!QFileInfo::exists(fixture.targetDir() + QLatin1String("/x")));
        QCOMPARE(QFileInfo::exists(fixture.targetDir()), !targetRemoved);
        QCOMPARE(QFileInfo::exists(other), !targetRemoved);
        QVERIFY(!QFileInfo::exists(fixture.targetDir() + QLatin1String("/components.xml")));
        for (const QString &name : toolFiles)
            QVERIFY2(!QFileInfo::exists(fixture.targetDir() + QLatin1Char('/') + name), qPrintable(name));
    }

    // Rows are written in a small notation. Components are separated by semicolons, each a name
    // followed by its words. A stored entry "x1@x" is operation x1 of component x, and "n1@"
    // belongs to none. A replacement "old>new" means that new takes the place of old. undone lists
    // the names in undo order, kept in stored order.
    void updateUndoesWhatGoes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("components");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sorted");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("essential");
        QTest::addColumn<QStringList>("undone");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("status");

        const QString manager = QStringLiteral("packagemanager");
        const QString updater = QStringLiteral("updater");
        const QString sorted = QStringLiteral("true");
        // The status column holds an int, and test data is checked against the exact column type,
        // so the enum value is converted once here.
        const int success = PackageManagerCore::Success;
        // "remove" marks a component for uninstallation, "keep" keeps it.
        QTest::newRow("removed component, newest first") << manager
            << "x installed remove; y installed keep" << "x1@x; y1@y; x2@x" << sorted << QString()
            << false << QStringList { "x2", "x1" } << QStringList { "y1" } << success;
        // The mark wins over the component's removal: x goes and x2 is undone, but x1 stays
        // stored.
        QTest::newRow("uninstall-only stays") << manager << "x installed remove"
            << "x1@x uninstall-only; x2@x" << sorted << QString() << false
            << QStringList { "x2" } << QStringList { "x1" } << success;
        QTest::newRow("no component stays") << manager << "x installed remove" << "n1@; x1@x"
            << sorted << QString() << false << QStringList { "x1" } << QStringList { "n1" } << success;
        // In this row and the next only the check mark on "new" differs. The operations of "old"
        // are undone when its replacement gets installed, and stay when it does not.
        QTest::newRow("replacement not installed") << manager << "new; x installed keep"
            << "old1@old; x1@x" << sorted << "old>new" << false << QStringList()
            << QStringList { "old1", "x1" } << success;
        QTest::newRow("replacement installed") << manager << "new checked; x installed keep"
            << "old1@old; x1@x" << sorted << "old>new" << false << QStringList { "old1" }
            << QStringList { "x1" } << success;
        // y depends on x, yet y1 is stored before x1. With "true" the stored order is taken as it
        // is and walked backwards, which undoes x1 and then y1.
        QTest::newRow("sorted as stored") << manager
            << "x installed remove; y installed remove Dependencies=x" << "y1@y; x1@x" << sorted
            << QString() << false << QStringList { "x1", "y1" } << QStringList() << success;
        // Same components and stored list as the row above, but "True" is not the exact text
        // "true", so the list is first sorted by dependency into x1, y1. Walked backwards, that
        // undoes y1 before x1.
        QTest::newRow("True sorts first") << manager
            << "x installed remove; y installed remove Dependencies=x" << "y1@y; x1@x" << "True"
            << QString() << false << QStringList { "y1", "x1" } << QStringList() << success;
        QTest::newRow("nothing to undo") << manager << "x installed keep" << "x1@x; n1@" << sorted
            << QString() << false << QStringList() << QStringList { "x1", "n1" } << success;
        // An updater removes only what it is about to replace: both operations of y go, newest
        // first, and x keeps its own.
        QTest::newRow("updater keeps what is not updated") << updater
            << "x installed; y installed update checked" << "x1@x; y1@y; y2@y" << sorted
            << QString() << false << QStringList { "y2", "y1" } << QStringList { "x1" } << success;
        QTest::newRow("updater replacement resolved") << updater
            << "x installed; y installed update checked" << "old1@old; x1@x" << sorted << "old>y"
            << false << QStringList { "old1" } << QStringList { "x1" } << success;
        QTest::newRow("updater replacement not resolved") << updater
            << "x installed; y installed update" << "old1@old; x1@x" << sorted << "old>y"
            << false << QStringList() << QStringList { "old1", "x1" } << success;
        // The run still counts as successful, but its status tells that an essential component was
        // updated.
        QTest::newRow("essential update") << updater << "x installed update checked"
            << "x1@x" << sorted << QString() << true << QStringList { "x1" } << QStringList()
            << int(PackageManagerCore::EssentialUpdated);
    }

    // Operations of components that go are undone newest first; the rest
    // stay stored in their order.
    void updateUndoesWhatGoes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, components);
        QFETCH(QString, stored);
        QFETCH(QString, sorted);
        QFETCH(QString, replacement);
        QFETCH(bool, essential);
        QFETCH(QStringList, undone);
        QFETCH(QStringList, kept);
        QFETCH(int, status);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        QString spec = components;
        // Both words belong to this test's notation, not to the one ComponentSet reads, so they
        // are cut out with their leading blank: "x installed remove" becomes "x installed".
        spec.replace(QLatin1String(" remove"), QString()).replace(QLatin1String(" keep"), QString());
        const ComponentSet set(fixture, spec, mode);
        QVERIFY(set.isValid());
        QVERIFY(core->calculateComponentsToInstall());
        const QStringList entries = components.split(QLatin1Char(';'));
        // The actions are set after the calculation, so the run works with the ones given here.
        // Components without either word keep what the calculation decided.
        for (const QString &entry : entries) {
            const QStringList words = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.contains(QLatin1String("remove")))
                set[words.first()]->setInstallAction(Karvo::ComponentModelHelper::Uninstall);
            else if (words.contains(QLatin1String("keep")))
                set[words.first()]->setInstallAction(Karvo::ComponentModelHelper::KeepInstalled);
        }

        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // Updater and package manager keep their replacements in separate maps. The conditional
        // expression refers to the map itself and not to a copy, so the insert reaches the core.
        if (!replacement.isEmpty()) {
            const QString replaced = replacement.section(QLatin1Char('>'), 0, 0);
            const Karvo::ComponentPair pair(set[replacement.section(QLatin1Char('>'), 1)], nullptr);
            (mode == QLatin1String("updater") ? d->componentsToReplaceUpdater
                                              : d->componentsToReplaceDefault).insert(replaced, pair);
        }
        core->setValue(QStringLiteral("installedOperationAreSorted"), sorted);
        // Set by hand, because no catalogue is fetched in this test that could announce an
        // essential update.
        d->foundEssentialUpdate = essential;

        QStringList undoOrder;
        // Splits an entry at blanks and its first word at "@": "x1@x uninstall-only" gives the
        // operation x1, the component x and the mark.
        for (const QString &entry : stored.split(QLatin1Char(';'))) {
            const QStringList words = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            auto *operation = new RecordingOperation(core,
                words.first().section(QLatin1Char('@'), 0, 0), &undoOrder);
            operation->setValue(QStringLiteral("component"), words.first().section(QLatin1Char('@'), 1));
            if (words.contains(QLatin1String("uninstall-only")))
                operation->setValue(QStringLiteral("uninstall-only"), true);
            // Appended in the order of the row's text, so the leftmost entry is the oldest and is
            // undone last.
            d->performedOperations.append(operation);
        }

        core->disableWriteMaintenanceTool();
        QSignalSpy texts(Karvo::ProgressCoordinator::instance(),
            &Karvo::ProgressCoordinator::detailTextChanged);
        QSignalSpy started(core, &PackageManagerCore::installationStarted);
        // True for each row, the essential update included: its special status is not a failure.
        QCOMPARE(core->runPackageUpdater(), true);
        QCOMPARE(core->status(), status);
        QCOMPARE(started.count(), 1);
        QCOMPARE(undoOrder, undone);
        // This run's operations follow the kept ones.
        QStringList storedNames = operationNames(d->performedOperations);
        // The run adds steps of this name itself. They are taken out so that only the operations
        // stored before it are compared.
        storedNames.removeAll(QStringLiteral("MinimumProgress"));
        QCOMPARE(storedNames, kept);
        // The progress text about removing components must appear exactly when something was
        // undone, so a run without undo must not announce one.
        bool removingShown = false;
        for (const QList<QVariant> &args : std::as_const(texts))
            removingShown |= args.first().toString().contains(QLatin1String("Removing deselected"));
        QCOMPARE(removingShown, !undone.isEmpty());
    }

    // A cancel between two undos of one component shows no box and takes
    // effect once that component is undone whole: the stored list and the
    // record lose only the components that went.
    void updateCanceledDuringUndo()
    {
        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("x installed; y installed"),
            QStringLiteral("packagemanager"));
        QVERIFY(set.isValid());
        QVERIFY(core->calculateComponentsToInstall());
        set[QStringLiteral("x")]->setInstallAction(Karvo::ComponentModelHelper::Uninstall);
        set[QStringLiteral("y")]->setInstallAction(Karvo::ComponentModelHelper::Uninstall);
        core->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        QStringList undoOrder;
        // Stored oldest first as y1, x1, x2, so the undo begins with x2. The component is the
        // first letter of the name.
        for (const QString &name : { QStringLiteral("y1"), QStringLiteral("x1"), QStringLiteral("x2") }) {
            auto *operation = new RecordingOperation(core, name, &undoOrder);
            operation->setValue(QStringLiteral("component"), name.left(1));
            d->performedOperations.append(operation);
        }
        // Fires after x2, when x1 of the same component is still to come. x1 is undone as well so
        // that x is gone whole, and only then does the run stop, before y1.
        interruptAt(core, QStringLiteral("1 of 3 operations rolled back."));

        KarvoTest::LogCapture log;
        QVERIFY(!core->runPackageUpdater());
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(undoOrder, (QStringList { QStringLiteral("x2"), QStringLiteral("x1") }));
        QCOMPARE(operationNames(d->performedOperations), QStringList { QStringLiteral("y1") });
        // The core's own record lost x together with its operations, so record and stored list
        // still agree after the cancel.
        QCOMPARE(d->localPackageHub->packageNames(), QStringList { QStringLiteral("y") });
        const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        // A cancel is the user's wish and not an error, so no error box may appear, only the line
        // that the update was aborted.
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QLatin1String("installationError :")));
        QVERIFY(lines.contains(QLatin1String("Update aborted!")));
    }

    // undos counts the attempts: one when the failure is ignored at once, and six when a
    // command-line run answers Retry, the first attempt plus five more.
    void failedUndo_data()
    {
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("undos");
        QTest::newRow("ignore") << false << int(QMessageBox::Ignore) << 1;
        QTest::newRow("retry, command line") << true << int(QMessageBox::Retry) << 6;
    }

    // A failed undo is asked about; a headless run retries five times, then
    // goes on as if ignored. The run fails, and the operation stays stored
    // with its component.
    void failedUndo()
    {
        QFETCH(bool, commandLine);
        QFETCH(int, answer);
        QFETCH(int, undos);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("x installed"), QStringLiteral("uninstaller"));
        QVERIFY(set.isValid());
        core->setCommandLineInstance(commandLine);
        // The stored list takes the operation over below; the pointer stays usable afterwards
        // because a failed undo keeps the operation stored.
        auto *stuck = new StuckOperation(core);
        stuck->setValue(QStringLiteral("component"), QStringLiteral("x"));
        PackageManagerCorePrivate::get(core)->performedOperations.append(stuck);

        const BoxAnswers answers { QMessageBox::StandardButton(answer) };
        KarvoTest::LogCapture log;
        core->disableWriteMaintenanceTool();
        QVERIFY(!core->runUninstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(stuck->undos, undos);
        // A component counts as uninstalled only when its operations are undone, so x stays, and
        // its operation with it, for another attempt later.
        QVERIFY(!set[QStringLiteral("x")]->isUninstalled());
        QCOMPARE(PackageManagerCorePrivate::get(core)->performedOperations, QList<Karvo::Operation *>{ stuck });
        // Each failed attempt shows one box, so their number equals that of the undos. The pattern
        // is anchored at the start, so a line that only mentions the box is not counted.
        QCOMPARE(log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"))
            .filter(QRegularExpression(QStringLiteral("^installationErrorWithIgnore :"))).size(),
            commandLine ? 6 : 1);
    }

    // Complete uninstallation turns the update into the uninstall job.
    void updateAsCompleteUninstallation()
    {
        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("x installed"),
            QStringLiteral("packagemanager"));
        QVERIFY(set.isValid());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        QStringList undoOrder;
        for (const QString &name : { QStringLiteral("x1"), QStringLiteral("x2") }) {
            auto *operation = new RecordingOperation(core, name, &undoOrder);
            operation->setValue(QStringLiteral("component"), QStringLiteral("x"));
            d->performedOperations.append(operation);
        }
        // Set directly on the private part. From here on runPackageUpdater has to act as an
        // uninstall although the core is still a package manager.
        d->completeUninstallation = true;

        QSignalSpy installStarted(core, &PackageManagerCore::installationStarted);
        QSignalSpy uninstallStarted(core, &PackageManagerCore::uninstallationStarted);
        QVERIFY(core->runPackageUpdater());
        // The start signals tell the jobs apart: an update would announce itself as an
        // installation, so none of those and one uninstallation prove the change.
        QCOMPARE(installStarted.count(), 0);
        QCOMPARE(uninstallStarted.count(), 1);
        QCOMPARE(undoOrder, (QStringList { QStringLiteral("x2"), QStringLiteral("x1") }));
        QVERIFY(set[QStringLiteral("x")]->isUninstalled());
    }

    // Semicolons separate the two components and commas the archives of one. The sizes are the
    // components' CompressedSize values in the same order, and expectedSize is the total that the
    // download job works with.
    void downloadsArchives_data()
    {
        QTest::addColumn<QString>("archives");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<quint64>("expectedSize");

        QTest::newRow("two by two") << "a.7z,b.7z;c.7z,d.7z" << "100;23" << false << 4 << quint64(123);
        // A size that is no number counts as 0: 100 and "x" give 100.
        QTest::newRow("size not a number") << "a.7z,b.7z;c.7z,d.7z" << "100;x" << false << 4
            << quint64(100);
        // With nothing to fetch no download job finishes, so the total is never read and keeps its
        // initial 0.
        QTest::newRow("no archives") << ";" << "100;23" << false << 0 << quint64(0);
        // The total covers both components, also the one without archives: 100 + 23 = 123 for two
        // downloads.
        QTest::newRow("one with archives, one without") << "a.7z,b.7z;" << "100;23" << false << 2
            << quint64(123);
        QTest::newRow("canceled") << "a.7z,b.7z;c.7z,d.7z" << "100;23" << true << 0 << quint64(0);
    }

    // Every archive of the resolved components is fetched once and registered
    // under its local address. Downloads run side by side, so the server may
    // see them in any order.
    void downloadsArchives()
    {
        QFETCH(QString, archives);
        QFETCH(QString, sizes);
        QFETCH(bool, cancel);
        QFETCH(int, downloads);
        QFETCH(quint64, expectedSize);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        KarvoTest::HttpTestServer server;
        QTemporaryDir temp;
        QStringList expectedRequests;
        // Local addresses stay registered for the process: names of their own.
        static int row = 0;
        // The first row uses A1 and B1, the second A2 and B2, so an archive registered by an
        // earlier row cannot pass for one of this row.
        ++row;
        const QStringList names = { QStringLiteral("A%1").arg(row), QStringLiteral("B%1").arg(row) };
        for (int i = 0; i < names.size(); ++i) {
            const QString name = names.at(i);
            std::unique_ptr<Karvo::Component> component = fixture.component(name,
                { { QStringLiteral("Version"), QStringLiteral("1.0") },
                  { QStringLiteral("CompressedSize"), sizes.section(QLatin1Char(';'), i, i) } });
            component->setRepositoryUrl(QUrl(server.url(QStringLiteral("/repo"))));
            component->setLocalTempPath(temp.path());
            QVERIFY(QDir(temp.path()).mkpath(name));
            const QString archiveNames = archives.section(QLatin1Char(';'), i, i);
            component->addDownloadableArchives(archiveNames);
            for (const QString &archive : archiveNames.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                // Version and archive name are joined: component A1 with "a.7z" is served at
                // /repo/A1/1.0a.7z. The body is the path itself, so each archive has different
                // content, and a mix-up shows when it is read back.
                const QByteArray path = QStringLiteral("/repo/%1/1.0%2").arg(name, archive).toUtf8();
                KarvoTest::HttpTestServer::Route route;
                route.body = path;
                server.setRoute(path, route);
                KarvoTest::HttpTestServer::Route sha1;
                // The checksum has to match the body served above, or the download would be
                // refused.
                sha1.body = QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex();
                // The checksum replies are held up, so the downloads are still under way when the
                // interrupt arrives.
                if (cancel) {
                    sha1.stallAfter = 0;
                    sha1.stallCount = 100;
                }
                server.setRoute(path + ".sha1", sha1);
                expectedRequests.append(QString::fromUtf8(path));
            }
            component->setCheckState(Qt::Checked);
            // The core takes the component over; release keeps the pointer here from deleting it a
            // second time.
            core->appendRootComponent(component.release());
        }
        QVERIFY(core->calculateComponentsToInstall());

        quint64 totalSize = 0;
        // Reads the total while the signal is being delivered, when the job is still found by name
        // below the core.
        connect(core, &PackageManagerCore::downloadArchivesFinished, this, [core, &totalSize] {
            totalSize = core->findChild<Job *>(QStringLiteral("downloadArchiveJob"))->totalAmount();
        });
        QTimer poll;
        if (cancel) {
            // Interrupts as soon as the server has seen a request, which proves that the downloads
            // had begun. The timer looks every 20 milliseconds and needs no thread, because
            // waiting for the downloads runs the event loop.
            connect(&poll, &QTimer::timeout, core, [&server, core] {
                if (!server.requests().isEmpty())
                    core->interrupt();
            });
            poll.start(20);
        }
        QSignalSpy finished(core, &PackageManagerCore::downloadArchivesFinished);
        QSignalSpy texts(Karvo::ProgressCoordinator::instance(),
            &Karvo::ProgressCoordinator::detailTextChanged);
        // The download step is called on its own here, so the status that a whole run would set
        // has to be set by hand.
        PackageManagerCorePrivate::get(core)->setStatus(PackageManagerCore::Running);

        QString error;
        // Stays at -1 when the call throws, a value no real count can have.
        int fetched = -1;
        try {
            fetched = core->downloadNeededArchives(1.0 / 3.0);
        } catch (const Karvo::Error &exception) {
            error = exception.message();
        }

        if (cancel) {
            QCOMPARE(error, QStringLiteral("Installation canceled by user."));
            QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
            QCOMPARE(finished.count(), 0);
            // A canceled download leaves nothing more to compare: no total, no complete set of
            // requests and no registered archives.
            return;
        }
        QCOMPARE(error, QString());
        QCOMPARE(fetched, downloads);
        QCOMPARE(finished.count(), downloads == 0 ? 0 : 1);
        QCOMPARE(texts.isEmpty(), downloads == 0);
        QCOMPARE(totalSize, expectedSize);

        QStringList requested;
        for (const KarvoTest::HttpTestServer::Request &request : server.requests()) {
            const QString path = QString::fromUtf8(request.path);
            // Checksum files are requested as well and are left out, since the expected list names
            // only the archives.
            if (!path.endsWith(QLatin1String(".sha1")))
                requested.append(path);
        }
        // Both lists are sorted because the order of parallel requests is open. An archive fetched
        // twice would still show, as the lists would differ in length.
        requested.sort();
        expectedRequests.sort();
        QCOMPARE(requested, expectedRequests);
        for (const QString &path : std::as_const(expectedRequests)) {
            QFile registered(QLatin1String("installer://") + path.mid(6));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.errorString()));
            QCOMPARE(registered.readAll(), path.toUtf8());
        }
    }

    // Only operations marked true report progress, so the percentage is the sum of their weights:
    // all three give 0.3 or 30, the largest alone 0.15 or 15, and a small one 0.075, which is 7.5
    // and rounds to 8.
    void unpackShares_data()
    {
        QTest::addColumn<QList<bool>>("reporting");
        QTest::addColumn<int>("percentage");
        QTest::newRow("all") << QList<bool> { true, true, true } << 30;
        QTest::newRow("largest") << QList<bool> { false, false, true } << 15;
        QTest::newRow("one of the small") << QList<bool> { true, false, false } << 8;
    }

    // Hints 1, 1 and 2 with a share of 0.1 weigh 0.075, 0.075 and 0.15.
    void unpackShares()
    {
        QFETCH(QList<bool>, reporting);
        QFETCH(int, percentage);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("a checked; b checked; c checked"));
        // Three components at 0.1 each make 0.3, shared out by hint. The hints add up to 4, so a
        // hint of 1 gets a quarter, 0.075, and the hint of 2 gets half, 0.15.
        const QList<quint64> hints = { 1, 1, 2 };
        const QStringList names = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
        for (int i = 0; i < names.size(); ++i) {
            // The two classes have only Operation in common. The cast gives the conditional
            // expression that type, which the compiler would not work out from two unrelated
            // pointers.
            Operation *operation = reporting.at(i)
                ? static_cast<Operation *>(new ProgressOperation(core, hints.at(i)))
                : new SizedOperation(core, hints.at(i));
            operation->setValue(QStringLiteral("component"), names.at(i));
            set[names.at(i)]->addOperation(operation);
        }
        // Progress adds up in one object for the whole process; what an earlier row left would be
        // added to this one.
        Karvo::ProgressCoordinator::instance()->reset();
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        d->unpackComponents(set.list(names), 0.1);
        // Drops the pointers without deleting anything: the components still own their operations
        // and will delete them.
        std::exchange(d->currentRunOperations, {});
        QCOMPARE(Karvo::ProgressCoordinator::instance()->progressInPercentage(), percentage);
    }

    // request chooses how the process is named, and questions counts the boxes. Retry is asked
    // five times before the run fails. A directory is not a process, so it leads to no box and its
    // answer is never used.
    void stopProcesses_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("questions");

        QTest::newRow("path, retries") << "path" << int(QMessageBox::Retry)
            << int(PackageManagerCore::Failure) << 5;
        QTest::newRow("file name, ignore") << "file" << int(QMessageBox::Ignore)
            << int(PackageManagerCore::Success) << 1;
        QTest::newRow("base name, cancel") << "base" << int(QMessageBox::Cancel)
            << int(PackageManagerCore::Canceled) << 1;
        QTest::newRow("directory") << "directory" << int(QMessageBox::Cancel)
            << int(PackageManagerCore::Success) << 0;
    }

    // A running process named by a component is asked about; a headless run
    // gives up after five retries.
    void stopProcesses()
    {
        QFETCH(QString, request);
        QFETCH(int, answer);
        QFETCH(int, status);
        QFETCH(int, questions);

        KarvoTest::Sleeper sleeper;
        QVERIFY(sleeper.start());
        const KarvoTest::SleepCopy &sleep = sleeper.copy();
        // Without a dot the file name and the base name would be the same text, and the "base" row
        // would test nothing new.
        QVERIFY(sleep.fileName().contains(QLatin1Char('.')));
        const QHash<QString, QString> requests = { { QStringLiteral("path"), sleep.path() },
            { QStringLiteral("file"), sleep.fileName() }, { QStringLiteral("base"), sleep.baseName() },
            { QStringLiteral("directory"), QFileInfo(sleep.path()).absolutePath() } };

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("a checked"));
        QVERIFY(core->calculateComponentsToInstall());
        // The request goes directly to the component, in place of the script call that
        // installFillsTarget uses.
        set[QStringLiteral("a")]->addStopProcessForUpdateRequest(requests.value(request));
        core->disableWriteMaintenanceTool();
        core->setCommandLineInstance(true);

        const BoxAnswers answers { QMessageBox::StandardButton(answer) };
        KarvoTest::LogCapture log;
        QCOMPARE(core->runInstaller(), status == PackageManagerCore::Success);
        QCOMPARE(core->status(), status);
        const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        // Counts the boxes by their own log lines; the anchor leaves out lines that only mention
        // the identifier.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^stopProcessesForUpdates :")))
            .count(), questions);
        // Only the Retry row runs into the limit. Ignoring goes on, canceling ends without an
        // error, and the directory never asks.
        QCOMPARE(lines.contains(QLatin1String("installationError : Error : Retry count exceeded")),
            answer == QMessageBox::Retry);
        // Holds for each row: the job asks the user to close the process and never ends it by
        // itself.
        QCOMPARE(sleeper.process().state(), QProcess::Running);
    }

    // Canceled while four archives unpack one after another: what was
    // unpacked is undone, nothing is recorded.
    void interruptDuringExtractions()
    {
        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("a checked; b checked; c checked; d checked"));
        QVERIFY(core->calculateComponentsToInstall());
        QTemporaryDir archives;
        // Eight mebibytes, packed twice into each of the four archives, so each extraction has
        // real work to do.
        const QByteArray data(8 * 1024 * 1024, 'x');
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                     QStringLiteral("d") }) {
            const QString path = archives.filePath(name + QLatin1String(".7z"));
            QCOMPARE(writeFixtureArchive(path, { { FixtureEntry::Directory, name, {}, {}, 0755 },
                { FixtureEntry::File, name + QLatin1String("/data.bin"), {}, data },
                { FixtureEntry::File, name + QLatin1String("/more.bin"), {}, data } }), QString());
            QVERIFY(set[name]->addOperation(QStringLiteral("Extract"), { path, fixture.targetDir() }));
        }
        core->disableWriteMaintenanceTool();
        const int threads = PackageManagerCore::maxConcurrentOperations();
        // With a single thread the archives unpack strictly one after another, so the first
        // completed one is a definite moment at which to interrupt.
        PackageManagerCore::setMaxConcurrentOperations(1);
        // The limit belongs to the whole process. The guard puts it back also when a check below
        // returns early.
        const auto restore = qScopeGuard([threads] {
            PackageManagerCore::setMaxConcurrentOperations(threads);
        });
        // The second "1 of 4" is the first archive unpacked, after the backups.
        int firstDone = 0;
        // Tells whether the awaited text really came; without it, a run that ended for another
        // reason could be taken for the interrupted one.
        bool interrupted = false;
        connect(Karvo::ProgressCoordinator::instance(),
            &Karvo::ProgressCoordinator::additionalProgressStatusChanged, core,
            [core, &firstDone, &interrupted](const QString &text) {
                // Backups and performs each count from 1 to 4, so the text appears twice. The
                // counter moves only when the text matches, because the right side of && is not
                // evaluated otherwise.
                if (text == QLatin1String("1 of 4 operations completed.") && ++firstDone == 2) {
                    interrupted = true;
                    core->interrupt();
                }
            });

        KarvoTest::LogCapture log;
        QVERIFY(!core->runInstaller());
        QVERIFY(interrupted);
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QLatin1String("installationError :")));
        QVERIFY(lines.contains(QLatin1String("Installation aborted!")));
        // Hidden entries are listed too, so a temporary file with a leading dot would also be
        // noticed.
        const QStringList left = QDir(fixture.targetDir()).entryList(QDir::AllEntries
            | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left, QStringList());
    }

    // Canceled after two of four undos: the record keeps exactly the
    // components not yet undone, and the tool stays.
    void cancelDuringUninstall()
    {
        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const QStringList names = { QStringLiteral("w"), QStringLiteral("x"), QStringLiteral("y"),
            QStringLiteral("z") };
        const ComponentSet set(fixture, QStringLiteral("w installed; x installed; y installed; "
            "z installed"), QStringLiteral("uninstaller"));
        QVERIFY(set.isValid());
        const QString datFile = fixture.targetDir() + QLatin1Char('/')
            + core->settings().maintenanceToolName() + QLatin1String(".dat");
        // An empty file in the place of the maintenance tool's data; after a canceled removal it
        // has to be there still, since components are left to manage.
        QFile dat(datFile);
        QVERIFY(dat.open(QIODevice::WriteOnly));
        dat.close();
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // Four separate folders, one for each component, stored in the order w, x, y, z. Undone
        // from the end, z and y are gone when the interrupt comes at 2 of 4, and w and x remain.
        for (const QString &name : names) {
            Operation *mkdir = ZvUpdater::UpdateOperationFactory::instance().create(
                QStringLiteral("Mkdir"), core);
            mkdir->setArguments({ fixture.targetDir() + QLatin1Char('/') + name });
            mkdir->setValue(QStringLiteral("component"), name);
            QVERIFY(mkdir->performOperation());
            d->performedOperations.append(mkdir);
        }
        interruptAt(core, QStringLiteral("2 of 4 operations rolled back."));

        KarvoTest::LogCapture log;
        QVERIFY(!core->runUninstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Canceled));
        QVERIFY(log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"))
            .contains(QLatin1String("Removal aborted.")));
        for (const QString &name : names) {
            // Folder and component state must agree: a kept component still has its folder, and an
            // undone one has neither its folder nor its installed state.
            const bool kept = name == QLatin1String("w") || name == QLatin1String("x");
            QCOMPARE(QFileInfo::exists(fixture.targetDir() + QLatin1Char('/') + name), kept);
            QCOMPARE(set[name]->isUninstalled(), !kept);
        }
        // A new hub reads the file again, so the check covers the record on disk, which the next
        // start of the tool would use.
        ZvUpdater::LocalPackageHub hub;
        hub.setFileName(fixture.targetDir() + QLatin1String("/components.xml"));
        QVERIFY(hub.isValid());
        QStringList recorded;
        for (const ZvUpdater::LocalPackage &package : hub.packageInfos())
            recorded.append(package.name);
        // Only the names matter here, not the order in which the hub returns them.
        recorded.sort();
        QCOMPARE(recorded, (QStringList { QStringLiteral("w"), QStringLiteral("x") }));
        QVERIFY(QFileInfo::exists(datFile));
    }

    // The mode may carry a second word, "offline", which turns on the offline generator on top of
    // it. A false in completes means only that success and progress are not checked for that row.
    void runDispatches_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("completes"); // with success, progress at 100
        QTest::newRow("installer") << "installer" << "install" << true;
        QTest::newRow("uninstaller") << "uninstaller" << "uninstall" << false;
        QTest::newRow("updater") << "updater" << "update" << true;
        QTest::newRow("package manager") << "packagemanager" << "update" << true;
        // With nothing to include the build fails; offlineGeneration checks
        // the progress of one that succeeds.
        QTest::newRow("installer, offline generation") << "installer offline" << "offline" << false;
        QTest::newRow("uninstaller, offline generation") << "uninstaller offline" << "offline" << false;
    }

    // The core's run starts the job of its mode; an install, an update and
    // an offline generation that succeed end with progress at 100.
    void runDispatches()
    {
        QFETCH(QString, mode);
        QFETCH(QString, job);
        QFETCH(bool, completes);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        // Takes the first word: "installer offline" switches to "installer", and the second word
        // is handled below.
        KarvoTest::switchMode(core, mode.section(QLatin1Char(' '), 0, 0));
        KarvoTest::prepareJob(core);
        if (mode.endsWith(QLatin1String(" offline")))
            core->setOfflineGenerator();
        core->disableWriteMaintenanceTool();
        QSignalSpy installs(core, &PackageManagerCore::installationStarted);
        QSignalSpy uninstalls(core, &PackageManagerCore::uninstallationStarted);
        QSignalSpy generations(core, &PackageManagerCore::offlineGenerationStarted);
        QSignalSpy texts(Karvo::ProgressCoordinator::instance(),
            &Karvo::ProgressCoordinator::detailTextChanged);
        // Progress is shared by the process; without the reset, the check for 100 could be met by
        // an earlier row.
        Karvo::ProgressCoordinator::instance()->reset();
        // The result is left alone because the offline rows are expected to fail; the checks look
        // at which job was started.
        core->run();

        QString started;
        // An install and an update both send installationStarted. Only the update writes "Update
        // finished!", so that text tells the two apart.
        if (installs.count() == 1) {
            started = QStringLiteral("install");
            for (const QList<QVariant> &args : std::as_const(texts)) {
                if (args.first().toString().contains(QLatin1String("Update finished!")))
                    started = QStringLiteral("update");
            }
        }
        // Appending and not assigning: if two jobs were started, the name would become something
        // like "installuninstall", which matches no row.
        if (uninstalls.count() == 1)
            started += QStringLiteral("uninstall");
        if (generations.count() == 1)
            started += QStringLiteral("offline");
        QCOMPARE(started, job);
        if (completes) {
            QVERIFY2(core->status() == PackageManagerCore::Success, qPrintable(core->error()));
            QCOMPARE(Karvo::ProgressCoordinator::instance()->progressInPercentage(), 100);
        }
    }

    // Each row is named after one public entry point of the core. The test looks the call up by
    // this name, so both lists have to be extended together.
    void entryPointsRefuseWhileAJobRuns_data()
    {
        QTest::addColumn<QString>("entry");
        for (const char *entry : { "run", "runInstaller", "runUninstaller", "runPackageUpdater",
                 "runOfflineGenerator", "installSelectedComponentsSilently",
                 "installDefaultComponentsSilently", "updateComponentsSilently",
                 "uninstallComponentsSilently", "removeInstallationSilently", "createOfflineInstaller",
                 "searchAvailableUpdates", "listAvailablePackages", "listAvailableAliases",
                 "listInstalledPackages", "clearLocalCache", "setUninstaller", "setUpdater",
                 "setPackageManager", "setOfflineGenerator", "setPackageViewer" }) {
            QTest::newRow(entry) << QString::fromLatin1(entry);
        }
    }

    // Called from code while a job runs, every entry point that would start
    // a run or change its mode refuses, and the job ends as it began.
    void entryPointsRefuseWhileAJobRuns()
    {
        QFETCH(QString, entry);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("a checked"));
        QVERIFY(core->calculateComponentsToInstall());
        core->disableWriteMaintenanceTool();
        core->setCommandLineInstance(true);
        core->setAutoConfirmCommand();
        const QStringList names { QStringLiteral("a") };
        // Maps each name to a call and the refusal expected of it. Silent commands return Failure,
        // and run functions and lists return false. The mode setters return nothing, so their
        // refusal is checked after the run, by the mode and the warning.
        const QHash<QString, std::function<void()>> entries {
            { QStringLiteral("run"), [core] { QVERIFY(!core->run()); } },
            { QStringLiteral("runInstaller"), [core] { QVERIFY(!core->runInstaller()); } },
            { QStringLiteral("runUninstaller"), [core] { QVERIFY(!core->runUninstaller()); } },
            { QStringLiteral("runPackageUpdater"), [core] { QVERIFY(!core->runPackageUpdater()); } },
            { QStringLiteral("runOfflineGenerator"), [core] { QVERIFY(!core->runOfflineGenerator()); } },
            { QStringLiteral("installSelectedComponentsSilently"), [core, names] {
                QCOMPARE(core->installSelectedComponentsSilently(names), PackageManagerCore::Failure); } },
            { QStringLiteral("installDefaultComponentsSilently"), [core] {
                QCOMPARE(core->installDefaultComponentsSilently(), PackageManagerCore::Failure); } },
            { QStringLiteral("updateComponentsSilently"), [core, names] {
                QCOMPARE(core->updateComponentsSilently(names), PackageManagerCore::Failure); } },
            { QStringLiteral("uninstallComponentsSilently"), [core, names] {
                QCOMPARE(core->uninstallComponentsSilently(names), PackageManagerCore::Failure); } },
            { QStringLiteral("removeInstallationSilently"), [core] {
                QCOMPARE(core->removeInstallationSilently(), PackageManagerCore::Failure); } },
            { QStringLiteral("createOfflineInstaller"), [core, names] {
                QCOMPARE(core->createOfflineInstaller(names, PackageManagerCore::NotHybrid),
                    PackageManagerCore::Failure); } },
            { QStringLiteral("searchAvailableUpdates"), [core] {
                QCOMPARE(core->searchAvailableUpdates(), PackageManagerCore::Failure); } },
            { QStringLiteral("listAvailablePackages"), [core] { QVERIFY(!core->listAvailablePackages({})); } },
            { QStringLiteral("listAvailableAliases"), [core] { QVERIFY(!core->listAvailableAliases({})); } },
            { QStringLiteral("listInstalledPackages"), [core] { core->listInstalledPackages(); } },
            { QStringLiteral("clearLocalCache"), [core] { QVERIFY(!core->clearLocalCache()); } },
            { QStringLiteral("setUninstaller"), [core] { core->setUninstaller(); } },
            { QStringLiteral("setUpdater"), [core] { core->setUpdater(); } },
            { QStringLiteral("setPackageManager"), [core] { core->setPackageManager(); } },
            { QStringLiteral("setOfflineGenerator"), [core] { core->setOfflineGenerator(); } },
            { QStringLiteral("setPackageViewer"), [core] { core->setPackageViewer(); } },
        };
        // A name missing from the map would give an empty function, and calling that throws; this
        // check names the problem first.
        QVERIFY(entries.contains(entry));
        int calls = 0;
        // The signal is delivered directly, so the entry point is called from inside the running
        // job, on the same thread, before the job goes on.
        QObject::connect(core, &PackageManagerCore::installationStarted, core, [&] {
            // If a refused call did start a second install job, the signal would come again and
            // the count would pass 1.
            ++calls;
            entries.value(entry)();
            // The refusal is only the call's return value; the status of the running job must not
            // change because of it.
            QCOMPARE(core->status(), PackageManagerCore::Running);
        });

        KarvoTest::LogCapture log;
        QVERIFY(core->runInstaller());
        QCOMPARE(calls, 1);
        QCOMPARE(core->status(), PackageManagerCore::Success);
        // After the setters were called during the run, the core still has to be what it was at
        // the start: an installer without any other role.
        QVERIFY(core->isInstaller());
        QVERIFY(!core->isOfflineGenerator() && !core->isPackageViewer());
        // Exactly one warning for each refused call, so none is refused silently and none passes
        // through several refusing functions that each complain.
        QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"))
            .filter(QStringLiteral("while a run is in progress.")).size(), 1);
    }

    // The package manager row is a complete uninstallation because the probe program turns that on
    // for this mode. The installer row shows that the log does appear where it should.
    void uninstallWritesNoLog_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("logged");
        QTest::newRow("uninstaller") << "uninstaller" << false;
        QTest::newRow("complete uninstallation") << "packagemanager" << false;
        QTest::newRow("installer") << "installer" << true;
    }

    // The log is written when the process ends: one process per row.
    void uninstallWritesNoLog()
    {
        QFETCH(QString, mode);
        QFETCH(bool, logged);
        QTemporaryDir target;
        const ProgramRun run = runProgram(QStringLiteral(TOLVANE_BINARY_DIR
            "/tests/core/installjobs/jobprobe"), { mode, target.path() });
        // The probe exits with 0 only when its job succeeded. A job that failed early might leave
        // no log either, so the exit code has to be checked first.
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(QFileInfo::exists(target.filePath(QStringLiteral("InstallationLog.txt"))), logged);
    }

    void protectedTargetRefused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("install") << "installer";
        QTest::newRow("update") << "packagemanager";
        QTest::newRow("uninstall") << "uninstaller";
    }

    // A target that is the home directory, here through a link given as a
    // command-line value, is refused before anything is done or undone.
    void protectedTargetRefused()
    {
        QFETCH(QString, mode);
        // The configuration has to be in place before the core is created and stay until the core
        // is gone, hence its place above it.
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY(config.isValid());
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("home"));
        QVERIFY(QFile::link(QDir::homePath(), link));
        // RemoveTargetDir is false, so nothing would delete the directory later, and still the
        // target has to be refused.
        auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), link },
              { QStringLiteral("RemoveTargetDir"), QStringLiteral("false") } }, true);
        KarvoTest::switchMode(core.get(), mode);
        KarvoTest::prepareJob(core.get());
        core->disableWriteMaintenanceTool();
        QStringList undone;
        // A stored operation of a component that is not installed. An update or an uninstall that
        // got past the check would have something to undo, and the name would land in the list.
        auto *stored = new RecordingOperation(core.get(), QStringLiteral("stored"), &undone);
        stored->setValue(QStringLiteral("component"), QStringLiteral("gone"));
        PackageManagerCorePrivate::get(core.get())->performedOperations.append(stored);

        KarvoTest::LogCapture log;
        QVERIFY(!core->run());
        QCOMPARE(core->status(), int(PackageManagerCore::Failure));
        // The message names the home directory itself and not the link, so the link was resolved
        // before the comparison.
        QVERIFY(log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog")).contains(
            QStringLiteral("installationError : Error : As the install directory is completely "
                           "deleted on uninstall, installing in %1 is forbidden.").arg(QDir::homePath())));
        QCOMPARE(undone, QStringList());
        // The link is still the only entry beside it, so the refused run created nothing there and
        // did not remove the link.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("home") });
    }

    // starts counts how often the server with higher rights would be started. "False" counts as
    // not needed and does not stop the search: the second component's "true" still leads to one
    // start.
    void rightsForComponents_data()
    {
        QTest::addColumn<QString>("components");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<int>("starts");
        QTest::newRow("none asks") << "a checked; b checked RequiresAdminRights=false" << false << 0;
        QTest::newRow("true") << "a checked RequiresAdminRights=true; b checked" << false << 1;
        QTest::newRow("False, then true") << "a checked RequiresAdminRights=False; "
            "b checked RequiresAdminRights=true" << false << 1;
        // A command-line run never asks: it fails with an error and starts nothing.
        QTest::newRow("command line refuses") << "a checked RequiresAdminRights=true" << true << 0;
    }

    // An ordinary user is asked for rights once, before anything is
    // unpacked, when a component says it needs them; they are not kept.
    void rightsForComponents()
    {
        QFETCH(QString, components);
        QFETCH(bool, commandLine);
        QFETCH(int, starts);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, components);
        QVERIFY(core->calculateComponentsToInstall());
        core->disableWriteMaintenanceTool();
        core->setCommandLineInstance(commandLine);
        // The core takes the user for an ordinary one whoever runs the tests; as root it would
        // have the rights already and never ask.
        Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(1000); });
        int started = 0;
        // Replaces the real start: it only counts and reports success, so no process runs and no
        // password is asked for.
        Karvo::RemoteClient::instance().setServerStarter([&started](const QString &, const QStringList &) {
            ++started;
            return true;
        });
        // The client and the user reader are shared by the process. Both go back to their
        // defaults, also after a failed check, so later tests do not run with the fakes.
        const auto restore = qScopeGuard([] {
            Karvo::RemoteClient::instance().setActive(false);
            Karvo::RemoteClient::instance().setServerStarter({});
            Karvo::AdminAuthorization::setEffectiveUserIdReader({});
        });

        KarvoTest::LogCapture log;
        // The command-line row is also the only one whose run fails, because the rights it needs
        // cannot be asked for.
        QCOMPARE(core->runInstaller(), !commandLine);
        QCOMPARE(started, starts);
        // Rights gained for the run are given back at its end, so the core is an ordinary user's
        // again, also in the rows that were granted them.
        QVERIFY(!core->hasAdminRights());
        QCOMPARE(log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog")).contains(
            QStringLiteral("installationError : Error : Cannot elevate access rights while running "
                           "from command line. Please restart the application as administrator.")),
            commandLine);
    }

    // An offline-only installer without installer data cannot make its local
    // repository: that is reported and undone, and the installation ends well.
    void localRepositoryFails()
    {
        // The offline-only flag comes from an internal ini file placed beside the configuration.
        // No installer data is added, so there is nothing from which a local repository could be
        // made.
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig(
            QStringLiteral("<RemoteRepositories><Repository><Url>http://127.0.0.1:1/r</Url>"
                           "</Repository></RemoteRepositories>")),
            { { QStringLiteral(":/config/config-internal.ini"), "[General]\nofflineOnly=true\n" } });
        QVERIFY(config.isValid());
        QTemporaryDir target;
        auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), target.path() } }, true);
        KarvoTest::prepareJob(core.get());
        core->disableWriteMaintenanceTool();
        // A copy from before the run: the failed step must leave the core with the same
        // repositories, not with the local one it tried to add.
        const QSet<Karvo::Repository> repositories = core->settings().defaultRepositories();
        QCOMPARE(repositories.size(), 1);
        // The switch is static and so holds for each core of the process; the guard below restores
        // the value saved here.
        const bool create = PackageManagerCore::createLocalRepositoryFromBinary();
        PackageManagerCore::setCreateLocalRepositoryFromBinary(true);
        const auto restore = qScopeGuard([create] {
            PackageManagerCore::setCreateLocalRepositoryFromBinary(create);
        });

        KarvoTest::LogCapture log;
        QVERIFY(core->runInstaller());
        QCOMPARE(core->status(), int(PackageManagerCore::Success));
        const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        // One error box and yet a successful run: the failure is reported a single time and does
        // not stop the installation.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^installationError : Error : ")))
            .size(), 1);
        QVERIFY(lines.contains(QStringLiteral("Installation finished!")));
        QCOMPARE(core->settings().defaultRepositories(), repositories);
        QVERIFY(!QFileInfo::exists(target.filePath(QStringLiteral("repository"))));
        // A step that was undone must not stay among the run's operations, or a later uninstall
        // would undo it again.
        for (const Operation *operation : PackageManagerCorePrivate::get(core.get())->currentRunOperations)
            QVERIFY(operation->name() != QLatin1String("CreateLocalRepository"));
    }

    // An essential component asks for a restart in a package manager or an updater, and a forced
    // update only in an updater. Installers and command-line runs never restart, even when both
    // values are set. "True" counts like "true".
    void hardRestart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<bool>("restart");
        QTest::newRow("essential, package manager") << "packagemanager" << "Essential=true" << false
            << true;
        QTest::newRow("essential, installer") << "installer" << "Essential=true" << false << false;
        QTest::newRow("essential, command line") << "updater" << "Essential=true" << true << false;
        QTest::newRow("essential True") << "updater" << "Essential=True" << false << true;
        QTest::newRow("forced, updater") << "updater" << "ForcedUpdate=true" << false << true;
        QTest::newRow("forced, package manager") << "packagemanager" << "ForcedUpdate=true" << false
            << false;
        QTest::newRow("essential and forced, installer") << "installer"
            << "Essential=true ForcedUpdate=true" << false << false;
    }

    // Which installed components make the maintenance tool restart itself.
    void hardRestart()
    {
        QFETCH(QString, mode);
        QFETCH(QString, values);
        QFETCH(bool, commandLine);
        QFETCH(bool, restart);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        // The fixture's core is an installer already.
        const ComponentSet set(fixture, QStringLiteral("a ") + values,
            mode == QLatin1String("installer") ? QString() : mode);
        core->setCommandLineInstance(commandLine);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // installComponent is called on its own, so this line and the next do what a run would
        // have done before it: set the status and give the record its file.
        d->setStatus(PackageManagerCore::Running);
        d->localPackageHub->setFileName(d->componentsXmlPath());
        d->installComponent(set[QStringLiteral("a")], 0.1);
        QCOMPARE(core->needsHardRestart(), restart);
    }

    // An empty name stands for the default, which is built from the application's name and the
    // current date.
    void offlineArguments_data()
    {
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain, default name") << false << QString();
        QTest::newRow("hybrid, named") << true << "Offline";
    }

    // What the offline installer is built from: the chosen components, each
    // directory once, over the template beside the target.
    void offlineArguments()
    {
        QFETCH(bool, hybrid);
        QFETCH(QString, name);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        // Components a and c share one directory and b has another, so three components have to
        // lead to two repository directories, in the order they first appear.
        const ComponentSet set(fixture, QStringLiteral("a; b; c"));
        set[QStringLiteral("a")]->setLocalTempPath(QStringLiteral("/repo/one"));
        set[QStringLiteral("b")]->setLocalTempPath(QStringLiteral("/repo/two"));
        set[QStringLiteral("c")]->setLocalTempPath(QStringLiteral("/repo/one"));
        core->setHybridInstaller(hybrid ? PackageManagerCore::Hybrid : PackageManagerCore::NotHybrid);
        core->addResourcesForOfflineGeneration(QStringLiteral("/res/extra.rcc"));
        if (!name.isEmpty())
            core->setValue(QStringLiteral("OfflineBinaryName"), name);

        // Only collects the arguments and builds nothing, so the paths used in this test do not
        // have to exist.
        const KarvoTools::KitforgeArgs args = PackageManagerCorePrivate::get(core)
            ->offlineInstallerArgs(set.list({ QStringLiteral("a"), QStringLiteral("b"),
                QStringLiteral("c") }), QStringLiteral("/tmp/x/config.xml"));
        const QString expectedName = name.isEmpty()
            ? QCoreApplication::applicationName() + QLatin1String("_offline-")
                + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
            : name;
        QCOMPARE(args.target, fixture.targetDir() + QLatin1Char('/') + expectedName);
        // The executable to build on waits beside the target under the same name with ".new"
        // added, so a target "Offline" uses "Offline.new".
        QCOMPARE(args.templateFile, args.target + QLatin1String(".new"));
        QCOMPARE(args.configFile, QStringLiteral("/tmp/x/config.xml"));
        QVERIFY(args.offlineOnly);
        QCOMPARE(args.hybridInstaller, hybrid);
        QCOMPARE(args.filterType, KarvoTools::Include);
        // Combined with the Include filter, this list limits the installer to the chosen
        // components, even when a directory holds more packages.
        QCOMPARE(args.filteredPackages, (QStringList { QStringLiteral("a"), QStringLiteral("b"),
            QStringLiteral("c") }));
        QCOMPARE(args.repositoryDirectories, (QStringList { QStringLiteral("/repo/one"),
            QStringLiteral("/repo/two") }));
        QCOMPARE(args.resourceFiles, QStringList { QStringLiteral("/res/extra.rcc") });
        QVERIFY(args.packageDirectories.isEmpty());
        QVERIFY(!args.onlineOnly);
        QCOMPARE(args.archiveSuffix, QStringLiteral("7z"));
    }

    // An empty setup builds from a small file used as the base. "stale" has an old template lying
    // about, "missing" removes an archive, and "folder" gives a directory as the base. error is
    // the beginning of the expected message, and empty for a build that succeeds.
    void offlineGeneration_data()
    {
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");

        QTest::newRow("plain") << false << QString() << QString();
        QTest::newRow("hybrid") << true << QString() << QString();
        QTest::newRow("stale template, own executable") << false << "stale" << QString();
        QTest::newRow("listed archive missing") << false << "missing"
            << "Failed to create offline installer. Cannot open resource";
        // Built from anything else, the installer would not be the one asked for.
        QTest::newRow("replacement cannot be copied") << false << "folder"
            << "Cannot copy replacemement binary to temporary location";
    }

    // The offline installer is one executable at the target, with one
    // collection per chosen component; nothing temporary stays.
    void offlineGeneration()
    {
        QFETCH(bool, hybrid);
        QFETCH(QString, setup);
        QFETCH(QString, error);

        // Both remote repositories and a repository category are configured, so the end of the
        // test can see which of them reach the new installer: a hybrid one keeps both, a plain one
        // neither.
        CoreFixture fixture(QStringLiteral("<RemoteRepositories><Repository><Url>http://127.0.0.1:1/r"
            "</Url></Repository></RemoteRepositories><RepositoryCategories>"
            "<RepositoryCategoryDisplayname>Extras</RepositoryCategoryDisplayname><RemoteRepositories>"
            "<DisplayName>One</DisplayName><Repository><Url>http://127.0.0.1:1/c</Url></Repository>"
            "</RemoteRepositories></RepositoryCategories>"));
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        QTemporaryDir work;
        const QString repository = work.filePath(QStringLiteral("repository"));
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") })
            QVERIFY(KarvoTest::writeSourcePackage(work.filePath(QStringLiteral("packages")), name));
        // An exception that left the test function would end the whole program; caught here, it
        // fails this row and shows its message.
        try {
            KarvoTest::generateRepository(work.filePath(QStringLiteral("packages")), repository);
        } catch (const Karvo::Error &exception) {
            QFAIL(qPrintable(exception.message()));
        }
        // Removed only after the repository is complete, so its catalogue still lists the archive
        // and the gap is found during the build.
        if (setup == QLatin1String("missing"))
            QVERIFY(QFile::remove(repository + QLatin1String("/A/1.0content.7z")));

        const ComponentSet set(fixture, QStringLiteral("A checked Version=1.0; B checked Version=1.0"));
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") })
            set[name]->setLocalTempPath(repository);
        QVERIFY(core->calculateComponentsToInstall());
        core->setOfflineGenerator();
        core->setHybridInstaller(hybrid ? PackageManagerCore::Hybrid : PackageManagerCore::NotHybrid);
        // A fixed name keeps the date of the default name out of the paths checked below.
        core->setValue(QStringLiteral("OfflineBinaryName"), QStringLiteral("Offline"));
        const QString output = fixture.targetDir() + QLatin1String("/Offline");
        // No base is set in this row, so the program's own executable is used. The old file sits
        // exactly where the template goes and has to be replaced, not built upon.
        if (setup == QLatin1String("stale")) {
            QFile stale(output + QLatin1String(".new"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("stale");
        } else if (setup == QLatin1String("folder")) {
            // A directory cannot be copied as a file, so the build has to stop instead of falling
            // back to another executable.
            QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("replacement"))));
            core->setOfflineBaseBinary(work.filePath(QStringLiteral("replacement")));
        } else {
            QFile smallTemplate(work.filePath(QStringLiteral("template")));
            QVERIFY(smallTemplate.open(QIODevice::WriteOnly));
            // The build treats its base as plain bytes, so 4096 letters do and keep the result
            // small.
            smallTemplate.write(QByteArray(4096, 't'));
            smallTemplate.close();
            core->setOfflineBaseBinary(smallTemplate.fileName());
        }

        // Every temporary file and directory of the run goes here.
        QTemporaryDir scratch;
        // The scratch folder above was made while the old value still applied, so it lies in the
        // usual place; from the next line on, temporary files go inside it.
        const QByteArray previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
        QSignalSpy started(core, &PackageManagerCore::offlineGenerationStarted);
        KarvoTest::LogCapture log;
        Karvo::ProgressCoordinator::instance()->reset();
        const bool result = core->run();
        // Put back before the first check, since a failed check leaves the function at once and
        // later tests would then use a folder that is gone.
        qputenv("TMPDIR", previousTemp);

        QCOMPARE(result, error.isEmpty());
        QCOMPARE(started.count(), 1);
        QCOMPARE(core->status(), int(error.isEmpty() ? PackageManagerCore::Success
                                                     : PackageManagerCore::Failure));
        if (error.isEmpty())
            QCOMPARE(Karvo::ProgressCoordinator::instance()->progressInPercentage(), 100);
        const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        // For a successful build the search text is the bare beginning of an error line, so a
        // count of 0 excludes each error and not just a particular one.
        QCOMPARE(lines.filter(QStringLiteral("installationError : Error : ") + error).size(),
            error.isEmpty() ? 0 : 1);
        QVERIFY(lines.contains(error.isEmpty() ? QStringLiteral("Offline generation completed successfully.")
                                               : QStringLiteral("Offline generation aborted!")));
        // A successful and a failed build both have to clean up: nothing may stay among the
        // temporary files, hidden ones included.
        QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        // The target folder holds the finished installer alone, or nothing after a failure, so the
        // ".new" template is gone in both cases.
        QCOMPARE(QDir(fixture.targetDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden), error.isEmpty() ? QStringList { QStringLiteral("Offline") } : QStringList());
        if (!error.isEmpty())
            return;

        QFile built(output);
        QVERIFY(built.open(QIODevice::ReadOnly));
        QVERIFY(QFileInfo(output).isExecutable());
        // The built file has data appended, so the whole sizes differ. Comparing only the
        // executable part shows that the base was this program and not the five bytes of the old
        // template.
        if (setup == QLatin1String("stale")) {
            QFile self(QCoreApplication::applicationFilePath());
            QVERIFY(self.open(QIODevice::ReadOnly));
            QCOMPARE(Karvo::BinaryContent::executableSize(&built),
                Karvo::BinaryContent::executableSize(&self));
        }
        Karvo::ResourceCollectionManager manager;
        qint64 marker = 0;
        // Reads the data appended to the executable. No list for operations is passed, as a new
        // installer has performed none; the marker has to say that the file is an installer.
        Karvo::BinaryContent::readBinaryContent(&built, nullptr, &manager, &marker,
            Karvo::BinaryContent::BinaryContentCookie);
        QCOMPARE(marker, qint64(Karvo::BinaryContent::InstallerMarker));
        QStringList collections;
        for (const Karvo::ResourceCollection &collection : manager.collections())
            collections.append(QString::fromUtf8(collection.name()));
        // The collections may lie in the file in any order. One is expected for each chosen
        // component, and one more for the metadata.
        collections.sort();
        QCOMPARE(collections, (QStringList { QStringLiteral("A"), QStringLiteral("B"),
            QString::fromLatin1(Karvo::MetaResourcesName) }));

        const QSharedPointer<Karvo::Resource> metadata = manager.collectionByName(
            Karvo::MetaResourcesName).resources().first();
        QVERIFY(metadata->open());
        // The resource system uses these bytes in place and makes no copy, so the array has to
        // stay alive and unchanged until the resource is unregistered.
        const QByteArray rcc = metadata->readAll();
        metadata->close();
        const auto *rccData = reinterpret_cast<const uchar *>(rcc.constData());
        // Mounted below a root of its own, so the new installer's configuration cannot be confused
        // with the one this test program uses.
        QVERIFY(QResource::registerResource(rccData, QStringLiteral("/offline")));
        QFile config(QStringLiteral(":/offline/installer-config/config.xml"));
        // Remembered and checked only after the resource is unregistered: a check that returned
        // here would leave it registered on bytes that are then freed.
        const bool opened = config.open(QIODevice::ReadOnly);
        const QByteArray configText = config.readAll();
        config.close();
        QResource::unregisterResource(rccData, QStringLiteral("/offline"));
        QVERIFY(opened);
        QCOMPARE(configText.contains("<RemoteRepositories>"), hybrid);
        QCOMPARE(configText.contains("<RepositoryCategories>"), hybrid);
    }

    // A target that held files before the install is not the install's to
    // remove: its "Mkdir" never forces removal.
    void existingTargetIsNotForced()
    {
        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, QStringLiteral("a checked"));
        QVERIFY(core->calculateComponentsToInstall());
        // Asks for the target to be removed on uninstall, so the result below is due to the
        // existing folder and not to this setting.
        core->setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
        core->disableWriteMaintenanceTool();
        QVERIFY(core->runInstaller());
        const QList<Operation *> run = PackageManagerCorePrivate::get(core)->currentRunOperations;
        QVERIFY(!run.isEmpty());
        // The folder comes first in the run because everything else goes into it; being first, it
        // is also undone last, when the rest has left.
        QCOMPARE(run.first()->name(), QStringLiteral("Mkdir"));
        QCOMPARE(run.first()->value(QStringLiteral("forceremoval")).toBool(), false);
    }
};

KARVO_TEST(tst_InstallJobs)

#include "tst_installjobs.moc"
