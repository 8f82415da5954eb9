#include "../exampleinstaller.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/errors.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

namespace {

constexpr int Components = 300;
// Generous: an install or a removal of the components takes a few seconds.
constexpr int RunWait = 180000;
constexpr qsizetype LargeSize = 32 * 1024 * 1024;
// Random bytes at its start make its archive large enough to be counted
// beside the extraction.
constexpr qsizetype RandomSize = 2 * 1024 * 1024;

QString shim()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so");
}

QString componentName(int number)
{
    return QStringLiteral("c%1").arg(number, 3, 10, QLatin1Char('0'));
}

QStringList allComponents()
{
    QStringList names;
    for (int number = 1; number <= Components; ++number)
        names.append(componentName(number));
    return names;
}

// Component cNNN has two archives, each with one file: cNNN-a/fNNN.txt and
// cNNN-b/gNNN.txt.
QStringList filesOf(const QString &name)
{
    const QString number = name.mid(1);
    return { name + QStringLiteral("-a/f") + number + QStringLiteral(".txt"),
             name + QStringLiteral("-b/g") + number + QStringLiteral(".txt") };
}

// The lists of extracted files beside them.
QStringList listsOf(const QString &name)
{
    return { QStringLiteral("installerResources/%1/1.0%1-a.txt").arg(name),
             QStringLiteral("installerResources/%1/1.0%1-b.txt").arg(name) };
}

QString config(const QString &tool)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Cancel Points</Name>"
        "<Version>1.0.0</Version><TargetDir>@HomeDir@/CancelPoints</TargetDir>"
        "<MaintenanceToolName>%1</MaintenanceToolName></Installer>\n").arg(tool);
}

bool writePackage(const QString &packages, const QString &name, const QMap<QString, QByteArray> &data,
                  const QString &dependency = QString())
{
    const QString directory = packages + QLatin1Char('/') + name;
    const QByteArray dependencies = dependency.isEmpty() ? QByteArray()
        : "<Dependencies>" + dependency.toUtf8() + "</Dependencies>";
    bool written = KarvoTest::writeFile(directory + QStringLiteral("/meta/package.xml"),
        "<?xml version=\"1.0\"?>\n<Package><DisplayName>" + name.toUtf8() + "</DisplayName>"
        "<Version>1.0</Version><ReleaseDate>2026-01-01</ReleaseDate>" + dependencies + "</Package>\n");
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        written = KarvoTest::writeFile(directory + QStringLiteral("/data/") + it.key(), it.value()) && written;
    return written;
}

QSet<QString> recordedComponents(const QString &root)
{
    static const QRegularExpression name(QStringLiteral("<Name>([^<]*)</Name>"));
    QSet<QString> names;
    const QString record = QString::fromUtf8(KarvoTest::readFile(root + QStringLiteral("/components.xml")));
    for (const QRegularExpressionMatch &match : name.globalMatch(record))
        names.insert(match.captured(1));
    return names;
}

// The components that the maintenance tool's stored operations belong to.
QSet<QString> componentsWithOperations(const QString &dataFile)
{
    QFile file(dataFile);
    QList<Karvo::OperationBlob> blobs;
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("unreadable") };
    try {
        Karvo::BinaryContent::readBinaryContent(&file, &blobs, nullptr, nullptr,
            Karvo::BinaryContent::DataFileCookie);
    } catch (const Karvo::Error &error) {
        return { error.message() };
    }
    QSet<QString> components;
    for (const Karvo::OperationBlob &blob : std::as_const(blobs)) {
        QXmlStreamReader xml(blob.xml);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("value")
                    && xml.attributes().value(QLatin1String("name")) == QLatin1String("component")) {
                components.insert(xml.readElementText());
            }
        }
    }
    components.remove(QString());
    return components;
}

// Empty when every recorded component has all its files and lists and
// every other one none; else the first component that breaks this.
QString disagreement(const QString &root)
{
    const QSet<QString> recorded = recordedComponents(root);
    for (const QString &name : allComponents()) {
        const QStringList paths = filesOf(name) + listsOf(name)
            + QStringList{ name + QStringLiteral("-a"), name + QStringLiteral("-b") };
        int present = 0;
        for (const QString &path : paths)
            present += QFileInfo::exists(root + QLatin1Char('/') + path) ? 1 : 0;
        if (present != (recorded.contains(name) ? paths.size() : 0)) {
            return QStringLiteral("%1 (%2): %3 of %4 paths on disk").arg(name,
                recorded.contains(name) ? QStringLiteral("recorded") : QStringLiteral("not recorded"))
                .arg(present).arg(paths.size());
        }
    }
    return QString();
}

QString signalName(int signalNumber)
{
    return QLatin1String("SIG") + QLatin1String(sigabbrev_np(signalNumber));
}

// A run started as a shell starts it, every signal at its default action,
// with the shim preloaded and its variables set.
void startHeld(QProcess *process, const QString &program, const QStringList &arguments,
               const QString &home, const QProcessEnvironment &shimVariables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "HOME", "TMPDIR", "XDG_CACHE_HOME" }) {
        const QString path = home + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        environment.insert(QLatin1String(name), path);
    }
    environment.insert(QStringLiteral("LD_PRELOAD"), shim());
    environment.insert(shimVariables);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setChildProcessModifier([] {
        const rlimit noCore = { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            signal(signalNumber, SIG_DFL);
    });
    process->start(program, arguments);
    process->closeWriteChannel();
}

// Waits until the file exists or the run has ended; what the run printed
// so far is added to output.
bool waitForFile(QProcess *process, const QString &file, QString *output)
{
    const bool exists = QTest::qWaitFor([&] {
        return QFileInfo::exists(file) || process->state() == QProcess::NotRunning;
    }, RunWait) && QFileInfo::exists(file);
    *output += QString::fromLocal8Bit(process->readAll());
    return exists;
}

// Signals the run and waits until it has taken the signal as a cancel.
bool cancel(QProcess *process, int signalNumber, QString *output)
{
    if (::kill(pid_t(process->processId()), signalNumber) != 0)
        return false;
    const QString taken = QStringLiteral("Received %1, canceling.").arg(signalName(signalNumber));
    return QTest::qWaitFor([&] {
        *output += QString::fromLocal8Bit(process->readAll());
        return output->contains(taken) || process->state() == QProcess::NotRunning;
    }, RunWait) && output->contains(taken);
}

int finish(QProcess *process, QString *output)
{
    const bool finished = process->waitForFinished(RunWait);
    if (!finished) {
        process->kill();
        process->waitForFinished();
    }
    *output += QString::fromLocal8Bit(process->readAll());
    return finished && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

} // namespace

// Runs canceled while the shim holds them at a chosen point: what the run
// did is either whole or undone, and the cancel is taken where it comes.
class tst_CancelPoints : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());

        // Each component depends on the one before it, so that they are
        // removed from the last to the first.
        const QString many = path(QStringLiteral("many-packages"));
        for (int number = 1; number <= Components; ++number) {
            const QStringList files = filesOf(componentName(number));
            QVERIFY(writePackage(many, componentName(number), { { files.at(0), files.at(0).toUtf8() },
                { files.at(1), files.at(1).toUtf8() } }, number > 1 ? componentName(number - 1) : QString()));
        }
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("many"), config(QStringLiteral("manytool")), many));

        const QString large = path(QStringLiteral("large-packages"));
        QVERIFY(writePackage(large, QStringLiteral("large"), { { QStringLiteral("large/large.bin"),
                                                                 largeContent() } }));
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("large"), config(QStringLiteral("largetool")), large));
    }

    void cleanupTestCase()
    {
        qputenv("HOME", m_home.toLocal8Bit());
    }

    void canceledRemoval_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("heldAt"); // the removal the shim holds
        QTest::addColumn<QString>("gone"); // the component whose undo was under way
        QTest::addColumn<QString>("kept"); // the next one, never started

        // A component's undos, newest first: its two archives, b then a.
        const QString remove = QStringLiteral("remove");
        QTest::newRow("the run's first removal") << remove << QStringLiteral("g300.txt")
                                                 << QStringLiteral("c300") << QStringLiteral("c299");
        QTest::newRow("a component's first archive") << remove << QStringLiteral("g150.txt")
                                                      << QStringLiteral("c150") << QStringLiteral("c149");
        QTest::newRow("a component's last archive") << remove << QStringLiteral("f150.txt")
                                                    << QStringLiteral("c150") << QStringLiteral("c149");
        QTest::newRow("the run's last removal") << remove << QStringLiteral("f001.txt")
                                                << QStringLiteral("c001") << QString();
        QTest::newRow("purge") << QStringLiteral("purge") << QStringLiteral("g150.txt")
                               << QStringLiteral("c150") << QStringLiteral("c149");
        // The installation's folder is still there, and so is its tool.
        QTest::newRow("purge, the last component") << QStringLiteral("purge") << QStringLiteral("f001.txt")
                                                   << QStringLiteral("c001") << QString();
    }

    // SIGINT while a component's undo is under way: the component goes
    // whole, record included, and the run ends there as a cancel; every
    // component recorded afterwards has all its files, every other none, and
    // the maintenance tool removes the rest.
    void canceledRemoval()
    {
        QFETCH(QString, command);
        QFETCH(QString, heldAt);
        QFETCH(QString, gone);
        QFETCH(QString, kept);

        const QString root = path(QStringLiteral("removal-") + command + heldAt);
        const ProgramRun install = installMany(root, allComponents());
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        QCOMPARE(recordedComponents(root).size(), Components);

        const QTemporaryDir home(path(QStringLiteral("home-XXXXXX")));
        QProcessEnvironment held;
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_NAME"), heldAt);
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), home.filePath(QStringLiteral("paused")));
        held.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), home.filePath(QStringLiteral("resume")));
        QProcess run;
        const QStringList arguments = command == QLatin1String("remove") ? allComponents() : QStringList();
        startHeld(&run, root + QStringLiteral("/manytool"), QStringList{ QStringLiteral("--confirm-command"),
            command } + arguments, home.path(), held);
        QString text;
        QVERIFY2(waitForFile(&run, home.filePath(QStringLiteral("paused")), &text), qPrintable(text));
        QVERIFY2(cancel(&run, SIGINT, &text), qPrintable(text));
        QVERIFY(KarvoTest::writeFile(home.filePath(QStringLiteral("resume"))));
        const int exitCode = finish(&run, &text);

        QVERIFY2(exitCode == 3, qPrintable(QStringLiteral("exit code %1, ending: %2").arg(exitCode).arg(text.right(800))));
        QCOMPARE(disagreement(root), QString());
        const QSet<QString> recorded = recordedComponents(root);
        QCOMPARE(componentsWithOperations(root + QStringLiteral("/manytool.dat")), recorded);
        QVERIFY(!recorded.contains(gone));
        if (!kept.isEmpty())
            QVERIFY(recorded.contains(kept));

        if (recorded.isEmpty())
            return;
        const ProgramRun rest = runProgram(root + QStringLiteral("/manytool"), QStringList{
            QStringLiteral("--confirm-command"), QStringLiteral("remove") } + recorded.values(), RunWait);
        QVERIFY2(rest.exitCode == 0, qPrintable(output(rest)));
        QCOMPARE(recordedComponents(root), QSet<QString>());
        QCOMPARE(disagreement(root), QString());
    }

    void purgeCanceledWhileItsFolderGoes_data()
    {
        addSignalRows();
    }

    // A signal while a purge removes the installation's folder, held at a
    // file the user put there: the folder goes whole and the purge finishes
    // as it says, with nothing left and nothing written again.
    void purgeCanceledWhileItsFolderGoes()
    {
        QFETCH(int, signalNumber);

        const QString root = path(QStringLiteral("folder-") + signalName(signalNumber));
        const ProgramRun install = installMany(root, { componentName(1) });
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        QVERIFY(KarvoTest::writeFile(root + QStringLiteral("/notes/held.txt"), "the user's own"));

        const QTemporaryDir home(path(QStringLiteral("home-XXXXXX")));
        QProcessEnvironment held;
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_NAME"), QStringLiteral("held.txt"));
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), home.filePath(QStringLiteral("paused")));
        held.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), home.filePath(QStringLiteral("resume")));
        QProcess run;
        startHeld(&run, root + QStringLiteral("/manytool"), { QStringLiteral("--confirm-command"),
            QStringLiteral("purge") }, home.path(), held);
        QString text;
        QVERIFY2(waitForFile(&run, home.filePath(QStringLiteral("paused")), &text), qPrintable(text));
        QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
        const QString taken = QStringLiteral("Received %1").arg(signalName(signalNumber));
        QVERIFY2(QTest::qWaitFor([&] {
            text += QString::fromLocal8Bit(run.readAll());
            return text.contains(taken);
        }, RunWait), qPrintable(text));
        QVERIFY(KarvoTest::writeFile(home.filePath(QStringLiteral("resume"))));
        const int exitCode = finish(&run, &text);

        QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("exit code %1, ending: %2").arg(exitCode).arg(text.right(1500))));
        QVERIFY2(text.contains(QStringLiteral("%1. The run finishes and cannot be canceled any more.").arg(taken)),
            qPrintable(text.right(1500)));
        QVERIFY2(text.contains(QStringLiteral("Removal completed successfully.")), qPrintable(text.right(1500)));
        for (const QString &unsaid : { QStringLiteral("canceling"), QStringLiteral("Removal aborted."),
                 QStringLiteral("Error writing Maintenance Tool") }) {
            QVERIFY2(!text.contains(unsaid), qPrintable(text.right(1500)));
        }
        QVERIFY2(!QFileInfo::exists(root), qPrintable(QDir(root).entryList().join(QLatin1Char(' '))));
    }

    void canceledInsideEntry_data()
    {
        addSignalRows();
    }

    // A signal while one large entry unpacks, held at its first write, ends
    // the run as a cancel before the entry is written whole: the file that
    // the rollback removes never held all of it, and the target is gone.
    void canceledInsideEntry()
    {
        QFETCH(int, signalNumber);

        const QString root = path(QStringLiteral("entry-") + signalName(signalNumber));
        const QString file = root + QStringLiteral("/large/large.bin");
        const QTemporaryDir home(path(QStringLiteral("home-XXXXXX")));
        QProcessEnvironment held;
        held.insert(QStringLiteral("TOLVANE_SHIM_WRITE_NAME"), QStringLiteral("large.bin"));
        held.insert(QStringLiteral("TOLVANE_SHIM_WRITE_PAUSED"), home.filePath(QStringLiteral("writing")));
        held.insert(QStringLiteral("TOLVANE_SHIM_WRITE_RESUME"), home.filePath(QStringLiteral("write")));
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_NAME"), QStringLiteral("large.bin"));
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), home.filePath(QStringLiteral("removing")));
        held.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), home.filePath(QStringLiteral("remove")));
        QProcess run;
        startHeld(&run, path(QStringLiteral("large")), { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("repository-large"))).toString(),
            QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install"), QStringLiteral("large") },
            home.path(), held);
        QString text;
        QVERIFY2(waitForFile(&run, home.filePath(QStringLiteral("writing")), &text), qPrintable(text));
        QVERIFY2(cancel(&run, signalNumber, &text), qPrintable(text));
        // The cancel reaches the extraction's thread as an event of its own.
        QTest::qWait(200);
        QVERIFY(KarvoTest::writeFile(home.filePath(QStringLiteral("write"))));

        QVERIFY2(waitForFile(&run, home.filePath(QStringLiteral("removing")), &text), qPrintable(text));
        QVERIFY(KarvoTest::readFile(file) != largeContent());
        QVERIFY(KarvoTest::writeFile(home.filePath(QStringLiteral("remove"))));
        const int exitCode = finish(&run, &text);

        QVERIFY2(exitCode == 3, qPrintable(text));
        QVERIFY(!QFileInfo::exists(root));
    }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    static void addSignalRows()
    {
        QTest::addColumn<int>("signalNumber");

        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            QTest::newRow(qPrintable(signalName(signalNumber))) << signalNumber;
    }

    // Installs the components into root, without asking.
    ProgramRun installMany(const QString &root, const QStringList &components) const
    {
        return runProgram(path(QStringLiteral("many")), QStringList{ QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("repository-many"))).toString(), QStringLiteral("--root"), root,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") }
            + components, RunWait);
    }

    static QByteArray largeContent()
    {
        QByteArray content(LargeSize, char(0xa5));
        QRandomGenerator(31).fillRange(reinterpret_cast<quint32 *>(content.data()), RandomSize / 4);
        return content;
    }

    QTemporaryDir m_dir;
    QString m_home;
};

KARVO_TEST(tst_CancelPoints)

#include "tst_cancelpoints.moc"
