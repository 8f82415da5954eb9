/*
 * Checks how log text reaches a file: directly through PlainVerboseWriterOutput, with elevated
 * rights through VerboseWriterAdminOutput, and end to end through a probe run. For the elevated
 * path, LocalAccess and FakeCore stand in for the client and the rights provider, so the tests can
 * count how often rights are gained and dropped without elevating anything. Failures are provoked
 * with real conditions, such as a directory or link at the log path, a full device or a file size
 * limit. PrivilegedFileAccess has one registered instance, which AccessRegistration sets and
 * clears around a test.
 */
#include "consoleprobe.h"
#include "testregistry.h"

#include <common/adminrightsprovider.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/plainverbosewriteroutput.h>
#include <common/confinement/privilegedfileaccess.h>
#include <common/verbosewriteradminoutput.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QtCore/private/qfsfileengine_p.h>

#include <csignal>

#include <sys/resource.h>

namespace {

const QIODevice::OpenMode logMode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text;

// A file that is missing or cannot be opened gives the same empty array as an empty one, which
// lets adminOutput() compare the content of a log that was never created.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QStringList headerLines(const QString &content)
{
    static const QRegularExpression header(QStringLiteral("^\\*{37} Invoked: .+$"));
    QStringList lines = content.split(QLatin1Char('\n'));
    // Everything but the header lines is dropped, so the size of the result is the number of
    // headers in the log.
    lines.removeIf([](const QString &line) { return !header.match(line).hasMatch(); });
    return lines;
}

// A client whose engines work on this machine's files, as a server's would.
class LocalAccess : public Karvo::PrivilegedFileAccess
{
public:
    bool active = false;

    bool isActive() const override { return active; }
    std::unique_ptr<QAbstractFileEngine> createFileEngine() const override
    {
        return std::make_unique<QFSFileEngine>();
    }
};

class FakeCore : public Karvo::AdminRightsProvider
{
public:
    int gained = 0;
    int dropped = 0;
    bool refuse = false;

    // A refusal throws before gained is counted, so gained holds the successful calls only.
    bool gainAdminRights() override
    {
        if (refuse)
            throw Karvo::Error(QStringLiteral("Cannot elevate access rights."));
        ++gained;
        return true;
    }
    void dropAdminRights() override { ++dropped; }
};

// Registers a fake client for the scope of a test.
class AccessRegistration
{
public:
    explicit AccessRegistration(Karvo::PrivilegedFileAccess *access)
    {
        Karvo::PrivilegedFileAccess::setInstance(access);
    }
    // Clearing the instance keeps it from pointing at a LocalAccess that has gone out of scope.
    // The registration must therefore be declared after the access object, so that it is destroyed
    // first.
    ~AccessRegistration() { Karvo::PrivilegedFileAccess::setInstance(nullptr); }
};

} // namespace

class TstVerboseWriter : public QObject
{
    Q_OBJECT

private slots:
    void plainOutput_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("new file") << "log.txt" << QByteArray() << true << QByteArray("line\n");
        QTest::newRow("appended") << "log.txt" << QByteArray("old\n") << true
                                  << QByteArray("old\nline\n");
        QTest::newRow("a directory") << "." << QByteArray() << false << QByteArray();
        // /dev/full can be opened, but writes to it fail with no space left.
        QTest::newRow("disk full") << "/dev/full" << QByteArray() << false << QByteArray();
    }

    void plainOutput()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, before);
        QFETCH(bool, result);
        QFETCH(QByteArray, after);

        if (target.startsWith(QLatin1String("/dev/")) && !QFile::exists(target))
            QSKIP("no /dev/full on this system");
        QTemporaryDir dir;
        // absoluteFilePath() returns an absolute target such as /dev/full unchanged, while "."
        // leads to the temporary directory itself.
        const QString path = QDir(dir.path()).absoluteFilePath(target);
        if (!before.isEmpty())
            QVERIFY(writeFile(path, before));

        Karvo::PlainVerboseWriterOutput output;
        QCOMPARE(output.write(path, logMode, "line\n"), result);
        // Rows that expect failure check the return value only; their after column is not
        // compared.
        if (result) {
            QCOMPARE(readFile(path), after);
            QCOMPARE(int(QFile::permissions(path)), int(Karvo::PlainFile));
        }
    }

    // A link at the log path is never followed: its target stays as it was.
    void plainOutputRefusesLink()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(writeFile(target, "kept\n"));
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        QVERIFY(QFile::link(target, log));

        Karvo::PlainVerboseWriterOutput output;
        QVERIFY(!output.write(log, logMode, "line\n"));
        QCOMPARE(readFile(target), QByteArray("kept\n"));
        QVERIFY(QFileInfo(log).isSymLink());
    }

    // An append cut short by the file size limit leaves the file as it was,
    // so the retry writes the one full copy.
    void plainOutputPartialAppend()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        QVERIFY(writeFile(log, "old\n"));
        const QByteArray data = QByteArray("line\n").repeated(1000);

        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Only the soft limit changes, so an unprivileged process may raise it again afterwards.
        // Of the 5000 new bytes, 96 fit behind the 4 old ones before the limit of 100 is reached.
        limited.rlim_cur = 100;
        // Crossing the limit raises SIGXFSZ, which ends the process by default; while it is
        // ignored, the write fails with an error instead.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        Karvo::PlainVerboseWriterOutput output;
        const bool cutShort = output.write(log, logMode, data);
        // The limit and the handler are restored before the result is checked, because a failing
        // QVERIFY returns at once and would leave the limit on the rest of the test run.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);

        // cutShort holds the return value of write(), so it is false when the append was cut
        // short.
        QVERIFY(!cutShort);
        QCOMPARE(readFile(log), QByteArray("old\n"));
        QVERIFY(output.write(log, logMode, data));
        QCOMPARE(readFile(log), "old\n" + data);
    }

    void adminOutput_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("result");
        // Compared with both counters, so a gain needs its matching drop, also when the file then
        // cannot be opened.
        QTest::addColumn<int>("rightsCalls");

        const QString log = QStringLiteral("InstallationLog.txt");
        QTest::newRow("rights gained and dropped") << true << false << log << true << 1;
        QTest::newRow("client already active") << true << true << log << true << 0;
        QTest::newRow("cannot open") << true << false << "missing/" + log << false << 1;
        QTest::newRow("no client") << false << false << log << true << 1;
    }

    void adminOutput()
    {
        QFETCH(bool, registered);
        QFETCH(bool, active);
        QFETCH(QString, log);
        QFETCH(bool, result);
        QFETCH(int, rightsCalls);

        LocalAccess access;
        access.active = active;
        const AccessRegistration registration(registered ? &access : nullptr);
        FakeCore core;
        QTemporaryDir dir;
        const QString path = dir.filePath(log);

        Karvo::VerboseWriterAdminOutput output(&core);
        QCOMPARE(output.write(path, logMode, "line\n"), result);
        QCOMPARE(core.gained, rightsCalls);
        QCOMPARE(core.dropped, rightsCalls);
        QCOMPARE(readFile(path), result ? QByteArray("line\n") : QByteArray());
    }

    void adminOutputPassesElevationError()
    {
        LocalAccess access;
        const AccessRegistration registration(&access);
        FakeCore core;
        core.refuse = true;
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));

        Karvo::VerboseWriterAdminOutput output(&core);
        QVERIFY_THROWS_EXCEPTION(Karvo::Error, output.write(log, logMode, "line\n"));
        // Rights that were never gained must not be dropped, and the error has to leave write()
        // before a file is created.
        QCOMPARE(core.dropped, 0);
        QVERIFY(!QFileInfo::exists(log));
    }

    void logAppendedPerRun()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        for (int run = 0; run < 2; ++run)
            QCOMPARE(runProbe({ QStringLiteral("log"), QStringLiteral("0"), log }).exitCode, 0);

        const QString content = QString::fromLocal8Bit(readFile(log));
        QCOMPARE(headerLines(content).size(), 2);
        // The last header starts the second run, so the text splits into one part per run, and
        // each part must hold its own debug line.
        const qsizetype second = content.lastIndexOf(QLatin1String("************************************* Invoked: "));
        QVERIFY2(content.left(second).contains(QLatin1String("debug located")), qPrintable(content));
        QVERIFY2(content.mid(second).contains(QLatin1String("debug located")), qPrintable(content));
    }

    void logWrittenAtExit()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        const ProbeRun run = runProbe({ QStringLiteral("log"), QStringLiteral("0"), log,
            QStringLiteral("noflush") });
        QCOMPARE(run.exitCode, 0);
        const QString content = QString::fromLocal8Bit(readFile(log));
        QCOMPARE(headerLines(content).size(), 1);
        QVERIFY2(content.contains(QLatin1String("] details\n")), qPrintable(content));
    }

    void logDirectoryMissing()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        const ProbeRun run = runProbe({ QStringLiteral("log"), QStringLiteral("0"),
            missing + QStringLiteral("/InstallationLog.txt") });
        QCOMPARE(run.exitCode, 0);
        // The probe still reports flush=1 although the log could not be written, and the directory
        // is not created on the way.
        QCOMPARE(run.err.trimmed(), QStringLiteral("flush=1"));
        QVERIFY(!QFileInfo::exists(missing));
    }

    void flushRetry_data()
    {
        QTest::addColumn<QString>("first");

        QTest::newRow("log path is a directory") << "";
        QTest::newRow("disk full") << "/dev/full";
    }

    void flushRetry()
    {
        QFETCH(QString, first);

        if (!first.isEmpty() && !QFile::exists(first))
            QSKIP("no /dev/full on this system");
        QTemporaryDir dir;
        // The temporary directory has no path until the test runs, so the row cannot name it and
        // it is filled in here.
        if (first.isEmpty())
            first = dir.path();
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        const ProbeRun run = runProbe({ QStringLiteral("retry"), first, log });
        QCOMPARE(run.exitCode, 0);
        // The failed first write must not lose the text: the second target gets the header once
        // and the kept line with it.
        QCOMPARE(run.err, QStringLiteral("first=0\nsecond=1\n"));

        const QString content = QString::fromLocal8Bit(readFile(log));
        QCOMPARE(headerLines(content).size(), 1);
        QVERIFY2(content.contains(QLatin1String("] kept line\n")), qPrintable(content));
    }
};

KARVO_TEST(TstVerboseWriter)
#include "tst_verbosewriter.moc"
