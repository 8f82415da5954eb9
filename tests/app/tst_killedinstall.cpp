#include "exampleinstaller.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <updater/localpackagehub.h>

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

namespace {

constexpr int scComponents = 200;
// What the record may lack after a kill: the components of the last second.
constexpr qint64 scGraceMs = 1000;

QString componentName(int i)
{
    return QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Each component takes a moment, then notes its name beside the target;
// the note is its last operation.
QByteArray componentOperations(const QString &name)
{
    return "<Operations><Operation name=\"Execute\"><Argument>/bin/sleep</Argument>"
           "<Argument>0.02</Argument></Operation>"
           "<Operation name=\"AppendFile\"><Argument>@TargetDir@.done</Argument><Argument>"
        + name.toUtf8() + ";</Argument></Operation></Operations>";
}

// The components whose operations have all completed, by the notes.
QStringList completedComponents(const QString &notes)
{
    QFile file(notes);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

} // namespace

// Installs many components by the built installer and kills it with
// SIGKILL on the way: the record of installed components always parses,
// lists no component that did not complete, and lacks at most the
// components that completed within the last second.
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

        // When each component was first seen completed: no later than it
        // completed.
        QHash<QString, qint64> seenAt;
        QElapsedTimer clock;
        clock.start();
        qint64 reachedAt = -1;
        qint64 killedAt = -1;
        while (installer.state() != QProcess::NotRunning && clock.elapsed() < 240000) {
            for (const QString &name : completedComponents(notes)) {
                if (!seenAt.contains(name))
                    seenAt.insert(name, clock.elapsed());
            }
            if (reachedAt < 0 && seenAt.size() >= completed)
                reachedAt = clock.elapsed();
            if (reachedAt >= 0 && clock.elapsed() >= reachedAt + delayMs) {
                killedAt = clock.elapsed();
                installer.kill();
                break;
            }
            installer.waitForFinished(10);
        }
        if (installer.state() != QProcess::NotRunning)
            QVERIFY(installer.waitForFinished(60000));
        if (killedAt < 0) {
            QVERIFY2(installer.exitStatus() == QProcess::NormalExit && installer.exitCode() == 0,
                qPrintable(QStringLiteral("The install ended before it was killed; see %1.log").arg(target)));
            killedAt = clock.elapsed();
        }

        ZvUpdater::LocalPackageHub record;
        record.setFileName(target + QStringLiteral("/components.xml"));
        QVERIFY2(record.isValid(), qPrintable(record.errorString()));
        const QStringList recorded = record.packageNames();
        const QStringList done = completedComponents(notes);
        const QSet<QString> completedNames(done.cbegin(), done.cend());
        for (const QString &name : recorded)
            QVERIFY2(completedNames.contains(name), qPrintable(name + QStringLiteral(" is recorded unfinished")));

        int required = 0;
        for (auto it = seenAt.cbegin(); it != seenAt.cend(); ++it) {
            if (it.value() > killedAt - scGraceMs)
                continue;
            ++required;
            QVERIFY2(recorded.contains(it.key()), qPrintable(QStringLiteral("%1, completed %2 ms before the kill, "
                "is not recorded").arg(it.key()).arg(killedAt - it.value())));
        }
        // Every component takes 20 ms at least: a third of them take more
        // than a second.
        if (completed >= scComponents / 3)
            QVERIFY(required > 0);
    }

private:
    QTemporaryDir m_dir;
    QString m_home;
};

KARVO_TEST(tst_KilledInstall)

#include "tst_killedinstall.moc"
