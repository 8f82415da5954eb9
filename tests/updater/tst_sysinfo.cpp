/*
 * Compares what the system information functions report with facts that the tests arrange or read
 * themselves: processes and their names, installed memory and debug output. Most process tests
 * start a real program and find it by its id, while processNames() hands a made-up proc directory
 * to the internal reader. The killProcess tests pass a ProcessInfo taken from the list or built by
 * hand, because stopping depends on its name as well as its id.
 */
#include "fixturefiles.h"
#include "testregistry.h"

#include <updater/sysinfo.h>
#include <updater/sysinfo_p.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using KarvoTest::writeFile;

namespace {

// Id and name have to match in the same entry; the right id under another name counts as missing.
bool contains(const QList<ZvUpdater::ProcessInfo> &processes, quint32 id, const QString &name)
{
    return std::any_of(processes.cbegin(), processes.cend(), [&](const ZvUpdater::ProcessInfo &process) {
        return process.id == id && process.name == name;
    });
}

} // namespace

class TstSysInfo : public QObject
{
    Q_OBJECT

private slots:
    void runningProcesses()
    {
        QProcess sleeper;
        sleeper.start(QStringLiteral("/usr/bin/sleep"), { QStringLiteral("60") });
        // Returns after the new program has replaced the forked child, so the list shows sleep and
        // not a second copy of the test program.
        QVERIFY(sleeper.waitForStarted());

        const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
        QVERIFY(contains(processes, quint32(QCoreApplication::applicationPid()),
                         QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()));
        QVERIFY(contains(processes, quint32(sleeper.processId()), QStringLiteral("/usr/bin/sleep")));
        sleeper.kill();
        sleeper.waitForFinished();
    }

    // Executable link, else first word of the command line, else short name.
    void processNames()
    {
        QTemporaryDir proc;
        QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("100")));
        // The kernel adds " (deleted)" to this link when the file of a running program was
        // removed. The link leads nowhere, so the name has to come from its text, with the
        // addition cut off.
        QVERIFY(QFile::link(QStringLiteral("/opt/tool (deleted)"), proc.filePath(QStringLiteral("100/exe"))));
        QVERIFY(writeFile(proc.filePath(QStringLiteral("100/cmdline")), QByteArray("ignored\0", 8)));
        // The length is given because zero bytes separate the arguments: 15 characters, a zero, 5
        // characters and a zero make 22. The name ends at the first zero and not at the blank.
        QVERIFY(writeFile(proc.filePath(QStringLiteral("200/cmdline")), QByteArray("./relative tool\0--arg\0", 22)));
        QVERIFY(writeFile(proc.filePath(QStringLiteral("200/comm")), "ignored\n"));
        // Kernel threads have an empty command line like this one. The name then comes from comm,
        // without its newline.
        QVERIFY(writeFile(proc.filePath(QStringLiteral("300/cmdline")), QByteArray()));
        QVERIFY(writeFile(proc.filePath(QStringLiteral("300/comm")), "kworker/0:1\n"));
        // 400 offers no source for a name and "self" is not a number. Both must be left out, which
        // leaves the three entries counted below.
        QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("400")));
        QVERIFY(writeFile(proc.filePath(QStringLiteral("self/comm")), "not a process\n"));

        QList<ZvUpdater::ProcessInfo> processes =
            ZvUpdater::Internal::processesFromProcDirectory(proc.path());
        std::sort(processes.begin(), processes.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        QCOMPARE(processes.size(), 3);
        QVERIFY(contains(processes, 100, QStringLiteral("/opt/tool")));
        QVERIFY(contains(processes, 200, QStringLiteral("./relative tool")));
        QVERIFY(contains(processes, 300, QStringLiteral("kworker/0:1")));
    }

    void killProcess_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("timeout");

        QTest::newRow("ends on request") << QString() << 30000;
        // The shell ignores SIGTERM, so after 300 ms killProcess has to go on to a signal that
        // cannot be ignored.
        QTest::newRow("ignores the request") << QStringLiteral("trap '' TERM; while :; do sleep 1; done") << 300;
    }

    void killProcess()
    {
        QFETCH(QString, script);
        QFETCH(int, timeout);

        QTemporaryDir dir;
        const QString sleeper = dir.filePath(QStringLiteral("sleeper"));
        // QFile::copy carries the permissions over, so the copy can be executed.
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/sleep"), sleeper));
        QProcess process;
        if (script.isEmpty())
            process.start(sleeper, { QStringLiteral("60") });
        else
            process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script });
        QVERIFY(process.waitForStarted());
        // Gives the shell time to set its trap. A SIGTERM that came earlier would end it, and the
        // second row would pass without reaching the timeout.
        QTest::qWait(100);

        const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
        // The entry comes from the list, so its name is the one the system reports; /bin/sh may be
        // a link to a shell of another name.
        const auto found = std::find_if(processes.cbegin(), processes.cend(), [&](const auto &info) {
            return info.id == quint32(process.processId());
        });
        QVERIFY(found != processes.cend());

        QVERIFY(ZvUpdater::killProcess(*found, timeout));
        QVERIFY(process.waitForFinished(10000));
        // QProcess reports an end by a signal as CrashExit, be it SIGTERM or SIGKILL.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void killProcessByName_data()
    {
        QTest::addColumn<QString>("recorded"); // %1 the copy's directory
        QTest::addColumn<bool>("stops");

        QTest::newRow("same path") << "%1/bin/sleeper" << true;
        // This row and the next need links and dot levels resolved; comparing the plain strings
        // would refuse both.
        QTest::newRow("through a linked directory") << "%1/linked/sleeper" << true;
        QTest::newRow("with a dot level") << "%1/bin/./sleeper" << true;
        // This file has the same bytes as the running sleeper, so equal content must not pass for
        // the same program.
        QTest::newRow("another program") << "%1/bin/other" << false;
        QTest::newRow("a missing program") << "%1/bin/missing" << false;
    }

    // The recorded name must name the running program, however it is spelled.
    void killProcessByName()
    {
        QFETCH(QString, recorded);
        QFETCH(bool, stops);

        // A copy with a name of its own: no other test can mistake it for theirs.
        QTemporaryDir dir;
        const QString sleeper = dir.filePath(QStringLiteral("bin/sleeper"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/sleep"), sleeper));
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/sleep"), dir.filePath(QStringLiteral("bin/other"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("bin")), dir.filePath(QStringLiteral("linked"))));
        // The directory is not known when the rows are built, so the path is completed here,
        // before the warning and the call use it.
        recorded.replace(QLatin1String("%1"), dir.path());

        QProcess process;
        process.start(sleeper, { QStringLiteral("60") });
        QVERIFY(process.waitForStarted());
        // A failed check returns from the test at once, and in the refusing rows the process is
        // still running at the end. Declared after process, the guard ends it before the QProcess
        // is destroyed.
        const auto cleanup = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished();
        });

        if (!stops) {
            // The warning quotes the recorded name as it was spelled, next to the path that really
            // runs.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral(
                "Process %1 is not stopped: it runs \"%2\", not \"%3\".")
                    .arg(process.processId()).arg(sleeper, recorded)));
        }
        QCOMPARE(ZvUpdater::killProcess({ quint32(process.processId()), recorded }, 5000), stops);
        // A process that must be spared is watched for 200 ms, and the wait has to time out.
        QCOMPARE(process.waitForFinished(stops ? 10000 : 200), stops);
        if (stops)
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void killProcessRefusesIdZero()
    {
        // On POSIX systems kill() with id 0 signals the caller's whole process group, which here
        // would include the test program.
        QVERIFY(!ZvUpdater::killProcess({ 0, QStringLiteral("/usr/bin/sleep") }, 1000));
    }

    void installedMemory()
    {
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        QVERIFY(meminfo.open(QIODevice::ReadOnly));
        // The option lets ^ and $ match at every line and not just at the ends of the text. The
        // kernel's kB are units of 1024 bytes, so 16384 kB would have to give 16777216.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^MemTotal:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption)
                .match(QString::fromLatin1(meminfo.readAll()));
        QVERIFY(match.hasMatch());
        QCOMPARE(ZvUpdater::installedMemory(), match.captured(1).toULongLong() * 1024);
    }

    void debugTexts()
    {
        // A plain string has to match exactly, so the doubled blanks matter: QDebug puts a blank
        // after each item, besides those in the items themselves.
        QTest::ignoreMessage(QtDebugMsg, "ZvUpdater::ProcessInfo( 42 ,  \"/usr/bin/tool\" )");
        qDebug() << ZvUpdater::ProcessInfo{ 42, QStringLiteral("/usr/bin/tool") };
        ZvUpdater::VolumeInfo volume;
        volume.setMountPath(QStringLiteral("/mnt/data"));
        QTest::ignoreMessage(QtDebugMsg, "ZvUpdater::Volume( \"/mnt/data\" )");
        qDebug() << volume;
    }
};

KARVO_TEST(TstSysInfo)
#include "tst_sysinfo.moc"
