#include "archivetables.h"
#include "ordinaryuser.h"
#include "serverfixture.h"
#include "testregistry.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::ServerRun;

namespace {

constexpr uid_t Nobody = 65534;

struct Owner
{
    uid_t uid = uid_t(-1);
    int mode = -1;
};

Owner owner(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return { status.st_uid, int(status.st_mode & 07777) };
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// An ordinary user's client holds the rights of a root server: everything it
// does through the server lands where only root may write, owned by root.
class tst_OrdinaryClient : public QObject
{
    Q_OBJECT

private:
    // Runs the probe as the ordinary user; its output lines.
    QStringList runProbe(const QStringList &arguments, const QString &workingDirectory = QString())
    {
        QProcess probe;
        probe.setWorkingDirectory(workingDirectory.isEmpty() ? QDir::rootPath() : workingDirectory);
        probe.start(m_asNobody.first(), m_asNobody.mid(1) + QStringList {
            QStringLiteral(TOLVANE_BINARY_DIR "/tests/remote/remoteprobe/remoteprobe"),
            m_server.socketPath, m_server.key } + arguments);
        if (!probe.waitForFinished(120000))
            probe.kill();
        m_lastExitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
        const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
        if (!errors.isEmpty())
            qInfo().noquote() << "probe:" << errors;
        return QString::fromLocal8Bit(probe.readAllStandardOutput()).split(QLatin1Char('\n'),
                                                                             Qt::SkipEmptyParts);
    }

    // A directory of root's that only root may enter.
    static bool makeRootOnly(const QString &path)
    {
        return QDir().mkpath(path) && setMode(path, 0700);
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        // The server serves the owner of its socket's directory only.
        QVERIFY(::chown(QFile::encodeName(m_server.dir.path()).constData(), Nobody, Nobody) == 0);
        QVERIFY(m_server.start());
        QVERIFY(m_root.isValid());
        QVERIFY(setMode(m_root.path(), 0755));
    }

    void fileEngine()
    {
        const QString dir = m_root.filePath(QStringLiteral("files"));
        QVERIFY(makeRootOnly(dir));
        QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));
        QVERIFY(QDir(dir).mkdir(QStringLiteral(".hidden")));
        for (const char *name : { "a.txt", "b.dat", ".dot.txt" }) {
            QFile file(dir + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString current = m_root.filePath(QStringLiteral("current"));
        QVERIFY(QDir().mkpath(current));
        QVERIFY(setMode(current, 0755));

        const QStringList lines = runProbe({ QStringLiteral("files"), dir }, current);
        for (const char *step : { "write", "handle", "read", "new-only", "new-only-again", "mkdir",
                                  "relative", "missing" }) {
            QVERIFY2(lines.contains(QLatin1String(step) + QLatin1String(" ok")),
                     qPrintable(QLatin1String(step) + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))));
        }
        QCOMPARE(m_lastExitCode, 0);
        QVERIFY2(lines.contains(QStringLiteral("missing-error No such file or directory")),
                 qPrintable(lines.join(QLatin1Char('\n'))));

        // The listings equal root's own, made after the probe's files.
        const QList<std::pair<QDir::Filters, QStringList>> listings {
            { QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, {} },
            { QDir::Dirs | QDir::NoDotAndDotDot, {} },
            { QDir::Files | QDir::Hidden, { QStringLiteral("*.txt") } },
        };
        for (qsizetype i = 0; i < listings.size(); ++i) {
            const QString local = QDir(dir).entryList(listings.at(i).second, listings.at(i).first,
                                                      QDir::Name).join(QLatin1Char(','));
            QVERIFY2(lines.contains(QStringLiteral("list%1 %2").arg(i).arg(local)),
                     qPrintable(lines.join(QLatin1Char('\n'))));
        }

        QCOMPARE(owner(dir + QStringLiteral("/big")).uid, uid_t(0));
        QCOMPARE(QFileInfo(dir + QStringLiteral("/big")).size(), qint64(3 * 1024 * 1024 + 17));
        QCOMPARE(owner(dir + QStringLiteral("/fresh")).mode, 0600);
        QCOMPARE(owner(dir + QStringLiteral("/fresh")).uid, uid_t(0));
        QCOMPARE(owner(dir + QStringLiteral("/private")).mode, 0700);
        QCOMPARE(owner(current + QStringLiteral("/relative")).uid, uid_t(0));
    }

    void extract_data()
    {
        QTest::addColumn<QString>("suffix");
        for (const char *suffix : { "tar.gz", "zip", "7z" })
            QTest::addRow("%s", suffix) << QString::fromLatin1(suffix);
    }

    void extract()
    {
        QFETCH(QString, suffix);

        const QString archivePath = m_root.filePath(QLatin1String("fixture.") + suffix);
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());
        QVERIFY(setMode(archivePath, 0644));
        const QString local = m_root.filePath(QLatin1String("local-") + suffix);
        {
            QProcess bsdtar;
            QVERIFY(QDir().mkpath(local));
            bsdtar.start(QStringLiteral("bsdtar"), { QStringLiteral("-xpf"), archivePath,
                                                     QStringLiteral("-C"), local });
            QVERIFY(bsdtar.waitForFinished(60000));
            QCOMPARE(bsdtar.exitCode(), 0);
        }

        const QString parent = m_root.filePath(QLatin1String("target-") + suffix);
        QVERIFY(makeRootOnly(parent));
        const QString target = parent + QStringLiteral("/deeper");
        const QStringList lines = runProbe({ QStringLiteral("extract"), archivePath, target });
        QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("ok"));
        QCOMPARE(lines.value(0), QStringLiteral("completed %1").arg(sampleTree().size()));
        QCOMPARE(describeTree(target), describeTree(local));
        QCOMPARE(owner(target + QStringLiteral("/top/file.txt")).uid, uid_t(0));
    }

    void escapingEntries_data()
    {
        addEscapingEntryRows();
    }

    void escapingEntries()
    {
        QFETCH(QString, suffix);
        QFETCH(QList<FixtureEntry>, entries);
        QFETCH(QString, error);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString outside = root.filePath(QStringLiteral("outside"));
        QString writeError;
        const QString archivePath = writeEscapingArchive(root.path(), suffix, entries, &writeError);
        QVERIFY2(!archivePath.isEmpty(), qPrintable(writeError));
        QVERIFY(makeRootOnly(outside));
        QVERIFY(setMode(archivePath, 0644));
        const QString parent = root.filePath(QStringLiteral("parent"));
        QVERIFY(makeRootOnly(parent));
        const QStringList before = describeTree(root.path(), QStringLiteral("parent"));

        const QStringList lines = runProbe({ QStringLiteral("extract"), archivePath,
                                             parent + QStringLiteral("/target") });
        QCOMPARE(lines.value(lines.size() - 1),
                 QLatin1String("error ") + error.replace(QLatin1String("%1"), outside));
        QCOMPARE(describeTree(root.path(), QStringLiteral("parent")), before);
    }

    void installationLog()
    {
        const QString dir = m_root.filePath(QStringLiteral("log"));
        QVERIFY(makeRootOnly(dir));
        const QString log = dir + QStringLiteral("/install.log");
        QCOMPARE(runProbe({ QStringLiteral("log"), log }), QStringList { QStringLiteral("ok") });
        QFile written(log);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll() == QByteArray("installation log line\n").repeated(50000));
        QCOMPARE(owner(log).uid, uid_t(0));
    }

    void process()
    {
        QCOMPARE(runProbe({ QStringLiteral("process"), QStringLiteral("-") }),
                 (QStringList { QStringLiteral("user 0"), QStringLiteral("exit 3") }));
    }

    void settings()
    {
        const QString dir = m_root.filePath(QStringLiteral("settings"));
        QVERIFY(makeRootOnly(dir));
        const QString fileName = dir + QStringLiteral("/product.ini");
        QCOMPARE(runProbe({ QStringLiteral("settings"), fileName }), QStringList { QStringLiteral("ok") });
        QCOMPARE(owner(fileName).uid, uid_t(0));
        QSettings written(fileName, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("key")).toString(), QStringLiteral("value"));
    }

private:
    ServerRun m_server;
    QTemporaryDir m_root;
    QStringList m_asNobody;
    int m_lastExitCode = -1;
};

KARVO_TEST(tst_OrdinaryClient)
#include "tst_ordinaryclient.moc"
