#include "exampleinstaller.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <updater/localpackagehub.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

#include <sys/resource.h>

namespace {

constexpr int scComponents = 200;
// What the record may lack after a kill: the components of the last second.
constexpr qint64 scGraceMs = 1000;

QString componentName(int i)
{
    return QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Each component takes a moment, then creates a folder of its name beside
// the target: its last operation, whose time is the component's own.
QByteArray componentOperations(const QString &name)
{
    return "<Operations><Operation name=\"Execute\"><Argument>/bin/sleep</Argument>"
           "<Argument>0.02</Argument></Operation>"
           "<Operation name=\"Mkdir\"><Argument>@TargetDir@.done/" + name.toUtf8()
        + "</Argument></Operation></Operations>";
}

qint64 modifiedAt(const QString &path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
}

// The components whose operations have all completed, by their folders,
// with the time each completed.
QHash<QString, qint64> completedComponents(const QString &notes)
{
    QHash<QString, qint64> completed;
    const QFileInfoList folders = QDir(notes).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders)
        completed.insert(folder.fileName(), modifiedAt(folder.filePath()));
    return completed;
}

} // namespace

// Installs many components by the built installer and kills it with
// SIGKILL at points chosen by the components it has completed. The record
// of installed components always parses, lists no component that did not
// complete and every component that completed before the record was
// written, and lacks at most the components that completed within the
// second before the installer's last one. Times are the files' own, so that
// a loaded machine slows the installer and its clock alike.
class tst_KilledInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toLocal8Bit());
        const QString packages = m_dir.filePath(QStringLiteral("packages"));
        for (int i = 0; i < scComponents; ++i) {
            QVERIFY(KarvoTest::writeSourcePackage(packages, componentName(i),
                "<Default>true</Default>" + componentOperations(componentName(i))));
        }
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("killedinstaller"), exampleConfig(), packages));
    }

    void cleanupTestCase()
    {
        qputenv("HOME", m_home.toLocal8Bit());
    }

    void killedRecordParses_data()
    {
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("after the first component") << 1 << 0;
        QTest::newRow("after a third") << scComponents / 3 << 0;
        QTest::newRow("after two thirds") << scComponents * 2 / 3 << 0;
        QTest::newRow("after the last component") << scComponents << 0;
        QTest::newRow("a while after the last component") << scComponents << 1500;
    }

    void killedRecordParses()
    {
        QFETCH(int, completed);
        QFETCH(int, delayMs);
        const QString target = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        const QString notes = target + QStringLiteral(".done");

        QProcess installer;
        installer.setChildProcessModifier([] {
            const rlimit noCore = { 0, 0 };
            setrlimit(RLIMIT_CORE, &noCore);
        });
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.setStandardOutputFile(target + QStringLiteral(".log"));
        installer.start(m_dir.filePath(QStringLiteral("killedinstaller")), { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("repository-killedinstaller"))).toString(),
            QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install") });
        QVERIFY(installer.waitForStarted());

        const auto countCompleted = [&notes] {
            return QDir(notes).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        QElapsedTimer clock;
        clock.start();
        qint64 reachedAt = -1;
        bool killed = false;
        while (installer.state() != QProcess::NotRunning && clock.elapsed() < 240000) {
            if (reachedAt < 0 && countCompleted() >= completed)
                reachedAt = clock.elapsed();
            if (reachedAt >= 0 && clock.elapsed() >= reachedAt + delayMs) {
                installer.kill();
                killed = true;
                break;
            }
            installer.waitForFinished(10);
        }
        if (installer.state() != QProcess::NotRunning)
            QVERIFY(installer.waitForFinished(60000));
        QVERIFY2(killed || (installer.exitStatus() == QProcess::NormalExit && installer.exitCode() == 0),
            qPrintable(QStringLiteral("The install ended before it was killed; see %1.log").arg(target)));

        const QString recordPath = target + QStringLiteral("/components.xml");
        ZvUpdater::LocalPackageHub record;
        record.setFileName(recordPath);
        QVERIFY2(record.isValid(), qPrintable(record.errorString()));
        const qint64 writtenAt = modifiedAt(recordPath);
        const QStringList recorded = record.packageNames();
        const QHash<QString, qint64> done = completedComponents(notes);
        QVERIFY(done.size() >= completed);
        for (const QString &name : recorded)
            QVERIFY2(done.contains(name), qPrintable(name + QStringLiteral(" is recorded unfinished")));

        // A component is recorded before the installer goes on, and the
        // record is taken between components, then written and synced, which
        // takes its time on a busy machine: what completed a grace before
        // the write ended is in it.
        qint64 lastDone = 0;
        qint64 firstMissing = std::numeric_limits<qint64>::max();
        for (auto it = done.cbegin(); it != done.cend(); ++it) {
            lastDone = std::max(lastDone, it.value());
            if (recorded.contains(it.key()))
                continue;
            firstMissing = std::min(firstMissing, it.value());
            QVERIFY2(it.value() >= writtenAt - scGraceMs, qPrintable(QStringLiteral("%1, completed %2 ms before the record "
                "was written, is not recorded").arg(it.key()).arg(writtenAt - it.value())));
        }
        // Nothing is written while a component's operations run: the
        // longest step between two completions is allowed beyond the second.
        QList<qint64> times = done.values();
        std::sort(times.begin(), times.end());
        qint64 longestStep = 0;
        for (int i = 1; i < times.size(); ++i)
            longestStep = std::max(longestStep, times.at(i) - times.at(i - 1));
        if (firstMissing <= lastDone) {
            QVERIFY2(lastDone - firstMissing <= scGraceMs + longestStep,
                qPrintable(QStringLiteral("The record lacks components of the last %1 ms; the longest step "
                    "was %2 ms").arg(lastDone - firstMissing).arg(longestStep)));
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_home;
};

KARVO_TEST(tst_KilledInstall)

#include "tst_killedinstall.moc"
