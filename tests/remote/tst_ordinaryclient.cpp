#include "archivetables.h"
#include "fixturefiles.h"
#include "linkedcomponents.h"
#include "ordinaryuser.h"
#include "serverfixture.h"
#include "sleepcopy.h"
#include "testregistry.h"

#include <archive/libarchivewrapper.h>
#include <updater/processinfo.h>
#include <updater/sysinfo.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::ServerRun;

namespace {

// The race itself is hunted by the archive area's local installs, 200 per
// layout; through the server, each install costs a probe's round trips, and a
// few runs per layout show that the verdicts hold there too.
constexpr int LinkedRuns = 40;
constexpr int LinkedRunsPerProbe = 10;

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

// The tree without modification times: an undo may put a copy back.
QStringList timelessTree(const QString &root)
{
    QStringList lines = describeTree(root);
    for (QString &line : lines) {
        QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() > 4)
            fields.removeAt(fields.size() - 2);
        line = fields.join(QLatin1Char(' '));
    }
    return lines;
}

bool runningProgram(const QString &path)
{
    const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
    return std::any_of(processes.cbegin(), processes.cend(),
                       [&path](const ZvUpdater::ProcessInfo &process) { return process.name == path; });
}

} // namespace

// An ordinary user's client holds the rights of a root server: everything it
// does through the server lands where only root may write, owned by root.
class tst_OrdinaryClient : public QObject
{
    Q_OBJECT

private:
    // Starts the probe as the ordinary user.
    void startProbe(QProcess *probe, const QStringList &arguments, const QString &workingDirectory = QString())
    {
        probe->setWorkingDirectory(workingDirectory.isEmpty() ? QDir::rootPath() : workingDirectory);
        probe->start(m_asNobody.first(), m_asNobody.mid(1) + QStringList {
            QStringLiteral(TOLVANE_BINARY_DIR "/tests/remote/remoteprobe/remoteprobe"),
            m_server.socketPath, m_server.key } + arguments);
    }

    // Runs the probe as the ordinary user; its output lines.
    QStringList runProbe(const QStringList &arguments, const QString &workingDirectory = QString())
    {
        QProcess probe;
        startProbe(&probe, arguments, workingDirectory);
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
        QVERIFY(m_server.startForOrdinaryUser());
        QVERIFY(m_root.isValid());
        QVERIFY(setMode(m_root.path(), 0755));
    }

    // The server ends itself after 30 s without a client, and a long row
    // that uses servers of its own may outlast that on a slow machine: each
    // row finds it listening, started again once it has ended normally.
    void init()
    {
        QLocalSocket probe;
        probe.connectToServer(m_server.socketPath);
        if (probe.waitForConnected(5000))
            return;
        QVERIFY(m_server.process.waitForFinished(30000));
        QCOMPARE(m_server.process.exitStatus(), QProcess::NormalExit);
        QVERIFY(m_server.startForOrdinaryUser());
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
            startBsdtar(&bsdtar, { QStringLiteral("-xpf"), archivePath, QStringLiteral("-C"),
                                   local });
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

    void extractForClient_data()
    {
        QTest::addColumn<uint>("parentOwner");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("below a folder of the client") << 65534u << true;
        QTest::newRow("below a folder of another user") << 65533u << false;
    }

    // The server writes through folders of root's and of its client's only.
    void extractForClient()
    {
        QFETCH(uint, parentOwner);
        QFETCH(bool, allowed);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString archivePath = root.filePath(QStringLiteral("fixture.tar.gz"));
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());
        QVERIFY(setMode(archivePath, 0644));
        const QString parent = root.filePath(QStringLiteral("parent"));
        QVERIFY(QDir().mkpath(parent));
        QVERIFY(setMode(parent, 0755));
        QVERIFY(::chown(QFile::encodeName(parent).constData(), parentOwner, parentOwner) == 0);
        const QString target = parent + QStringLiteral("/target");

        const QStringList lines = runProbe({ QStringLiteral("extract"), archivePath, target });
        if (allowed) {
            QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("ok"));
            QCOMPARE(owner(target + QStringLiteral("/top/file.txt")).uid, uid_t(0));
            return;
        }
        const passwd *entry = ::getpwuid(parentOwner);
        const QString user = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(parentOwner);
        QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("error Cannot install into \"%1\": "
            "\"%2\" can be changed by user %3.").arg(target, parent, user));
        QVERIFY(!QFileInfo::exists(target));
    }

    void clientsEntriesInRootsTarget_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("refusal"); // "%1" the planted entry
        QTest::newRow("a link of the client's") << QStringLiteral("ln -s ../bin \"$0\"")
                                                << QStringLiteral("Cannot change \"%1\": it belongs to another user.");
        QTest::newRow("a folder of the client's") << QStringLiteral("mkdir \"$0\"")
                                                  << QStringLiteral("\"%1\" belongs to user nobody");
    }

    // In a target of root's, a folder open to every user holds an entry of
    // the client's where the archive writes o/x/f.txt: the server, which
    // extracts for the client, takes it for another user's, and neither
    // follows, replaces nor writes below it: the extraction fails naming it.
    void clientsEntriesInRootsTarget()
    {
        QFETCH(QString, planted);
        QFETCH(QString, refusal);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString archivePath = root.filePath(QStringLiteral("fixture.tar.gz"));
        QCOMPARE(writeFixtureArchive(archivePath, { file(QStringLiteral("o/x/f.txt"), "f") }), QString());
        QVERIFY(setMode(archivePath, 0644));
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/o")) && QDir().mkpath(target + QStringLiteral("/bin")));
        QVERIFY(setMode(target + QStringLiteral("/o"), 0777));
        QVERIFY(KarvoTest::writeFile(target + QStringLiteral("/bin/keep"), "keep"));
        const QString entry = target + QStringLiteral("/o/x");
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, planted, { entry }), 0);
        const QStringList binBefore = describeTree(target + QStringLiteral("/bin"));
        const Owner plantedBefore = owner(entry);
        const bool link = QFileInfo(entry).isSymLink();

        const QStringList lines = runProbe({ QStringLiteral("extract"), archivePath, target });
        QCOMPARE(describeTree(target + QStringLiteral("/bin")), binBefore);
        const QString last = lines.value(lines.size() - 1);
        QVERIFY2(last.startsWith(QLatin1String("error")) && last.contains(refusal.arg(entry)),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(owner(entry).uid, plantedBefore.uid);
        QCOMPARE(QFileInfo(entry).isSymLink(), link);
        QVERIFY(!QFileInfo::exists(entry + QStringLiteral("/f.txt")));
    }

    // Names relative to the client's current directory name the same files
    // on the server.
    void relativeNames()
    {
        const QString current = m_root.filePath(QStringLiteral("relative-names"));
        QVERIFY(QDir().mkpath(current + QStringLiteral("/src/sub")));
        QVERIFY(setMode(current, 0755));
        const QString archivePath = current + QStringLiteral("/t.tar.gz");
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());
        QVERIFY(setMode(archivePath, 0644));
        QVERIFY(KarvoTest::writeFile(current + QStringLiteral("/src/sub/file.txt"), "content"));
        const QString local = current + QStringLiteral("/local");
        Karvo::LibArchiveWrapper reference(archivePath);
        QVERIFY(reference.open(QIODevice::ReadOnly));
        QVERIFY2(reference.extract(local), qPrintable(reference.errorString()));

        const QStringList lines = runProbe({ QStringLiteral("relative-names"), QStringLiteral("t.tar.gz"),
                                             QStringLiteral("out"), QStringLiteral("made.tar.gz"),
                                             QStringLiteral("src") }, current);
        QCOMPARE(lines, (QStringList { QStringLiteral("extract ok"), QStringLiteral("create ok") }));
        QCOMPARE(describeTree(current + QStringLiteral("/out")), describeTree(local));
        QCOMPARE(owner(current + QStringLiteral("/out")).uid, uid_t(0));
        QCOMPARE(owner(current + QStringLiteral("/made.tar.gz")).uid, uid_t(0));
        Karvo::LibArchiveWrapper made(current + QStringLiteral("/made.tar.gz"));
        QVERIFY(made.open(QIODevice::ReadOnly));
        QStringList entries;
        for (const Karvo::ArchiveEntry &entry : made.list())
            entries.append(entry.path);
        entries.sort();
        QCOMPARE(entries, (QStringList { QStringLiteral("src/"), QStringLiteral("src/sub/"),
                                         QStringLiteral("src/sub/file.txt") }));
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

    void linkedComponents_data()
    {
        LinkedComponents::addLayoutRows();
    }

    // Installs "b" through the server again and again, from one repository,
    // each time into a target of its own.
    void linkedComponents()
    {
        QFETCH(LinkedComponents::Layout, layout);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        QCOMPARE(LinkedComponents::writeRepository(root.path(), layout), QString());
        const QString parent = root.filePath(QStringLiteral("targets"));
        QVERIFY(makeRootOnly(parent));
        const QString scratch = root.filePath(QStringLiteral("scratch"));
        QVERIFY(QDir().mkpath(scratch));
        QVERIFY(setMode(scratch, 0777));
        const QStringList outsideBefore = describeTree(LinkedComponents::outsidePath(root.path()));

        // Several probes at once, each with its share of the runs.
        const QString repository = QUrl::fromLocalFile(LinkedComponents::repositoryPath(root.path()))
                                       .toString();
        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<QProcess>> probes;
        for (int first = 0; first < LinkedRuns; first += LinkedRunsPerProbe) {
            probes.push_back(std::make_unique<QProcess>());
            startProbe(probes.back().get(), { QStringLiteral("install-linked"), repository, parent,
                scratch, QString::number(first), QString::number(LinkedRunsPerProbe) });
        }
        int judged = 0;
        for (const std::unique_ptr<QProcess> &probe : probes) {
            QVERIFY(probe->waitForFinished(600000));
            QStringList messages;
            const QStringList lines = QString::fromLocal8Bit(probe->readAllStandardOutput())
                                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString &line : lines) {
                if (line.startsWith(QLatin1String("> "))) {
                    messages.append(line);
                    continue;
                }
                const QStringList fields = line.split(QLatin1Char(' '));
                QCOMPARE(fields.value(0), QStringLiteral("installed"));
                const QString verdict = LinkedComponents::judgeRun(layout, root.path(),
                    parent + QStringLiteral("/run") + fields.value(1), fields.value(2) == QLatin1String("1"),
                    messages.join(QLatin1Char('\n')), outsideBefore);
                QVERIFY2(verdict.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(fields.value(1), verdict)));
                messages.clear();
                ++judged;
            }
        }
        QCOMPARE(judged, LinkedRuns);
        qInfo("%d installs in %lld ms", LinkedRuns, timer.elapsed());
    }

    void commitBeside()
    {
        const QString dir = m_root.filePath(QStringLiteral("commit"));
        QVERIFY(makeRootOnly(dir));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/kept.txt"), "kept"));
        QVERIFY(setMode(dir + QStringLiteral("/kept.txt"), 0640));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/target.txt"), "target"));
        QVERIFY(QFile::link(QStringLiteral("target.txt"), dir + QStringLiteral("/link")));
        // The record of installed components never writes through a link.
        const QString outsideRecord = m_root.filePath(QStringLiteral("outside-record"));
        QVERIFY(KarvoTest::writeFile(outsideRecord, "ORIGINAL"));
        QVERIFY(QFile::link(outsideRecord, dir + QStringLiteral("/components.xml")));

        const QStringList lines = runProbe({ QStringLiteral("commit"), dir });
        const QString all = lines.join(QLatin1Char('\n'));
        for (const char *step : { "new", "replace", "private", "link", "components" })
            QVERIFY2(lines.contains(QLatin1String(step) + QLatin1String(" ok")), qPrintable(all));
        QVERIFY2(lines.contains(QStringLiteral("missing failed: No such file or directory")), qPrintable(all));

        QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/new.txt")), QByteArray("new"));
        QCOMPARE(owner(dir + QStringLiteral("/new.txt")).uid, uid_t(0));
        QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/kept.txt")), QByteArray("replaced"));
        QCOMPARE(owner(dir + QStringLiteral("/kept.txt")).mode, 0640);
        QCOMPARE(owner(dir + QStringLiteral("/private.txt")).mode, 0600);
        // A link is replaced, never written through.
        QVERIFY(!QFileInfo(dir + QStringLiteral("/link")).isSymLink());
        QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/link")), QByteArray("through the link"));
        QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/target.txt")), QByteArray("target"));
        QCOMPARE(KarvoTest::readFile(outsideRecord), QByteArray("ORIGINAL"));
        QVERIFY(!QFileInfo(dir + QStringLiteral("/components.xml")).isSymLink());
        QCOMPARE(owner(dir + QStringLiteral("/components.xml")).mode, 0644);
        QCOMPARE(owner(dir + QStringLiteral("/components.xml")).uid, uid_t(0));
        QVERIFY(KarvoTest::readFile(dir + QStringLiteral("/components.xml")).contains("org.product"));

        // The backup name is free and beside its file; nothing is left over.
        const QString backup = lines.filter(QRegularExpression(QStringLiteral("^backup "))).value(0).mid(7);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(dir + QStringLiteral("/kept.txt.")) + QStringLiteral("[A-Za-z0-9]{6}")))
            .match(backup).hasMatch(), qPrintable(all));
        QVERIFY(!QFileInfo::exists(backup));
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList { QStringLiteral("components.xml"), QStringLiteral("kept.txt"),
                                QStringLiteral("link"), QStringLiteral("new.txt"),
                                QStringLiteral("private.txt"), QStringLiteral("target.txt") }));
    }

    // Plain file calls through the server, with none of the client's checks
    // before them, below a folder of root's installation that every user can
    // change: the server writes into no second name of root's file, no link
    // and no file of the user's, through no link of theirs, and changes no
    // mode there; it does what it may with the installation's own file.
    void serverDecidesOnWhatItOpened()
    {
        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString outside = root.filePath(QStringLiteral("outside"));
        const QString secret = outside + QStringLiteral("/secret.txt");
        QVERIFY(KarvoTest::writeFile(secret, "root-only\n"));
        QVERIFY(setMode(secret, 0600));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/empty")));
        const QString dir = root.filePath(QStringLiteral("installation"));
        const QString pub = dir + QStringLiteral("/pub");
        QVERIFY(QDir().mkpath(pub) && setMode(pub, 0777));
        QCOMPARE(::link(QFile::encodeName(secret).constData(), QFile::encodeName(pub + QStringLiteral("/hard.txt")).constData()), 0);
        QVERIFY(KarvoTest::writeFile(pub + QStringLiteral("/own.txt"), "own\n"));
        QVERIFY(setMode(pub + QStringLiteral("/own.txt"), 0644));
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("cd \"$0\" && ln -s \"$1\" link.txt && ln -s \"$2\" box "
                                                                  "&& printf theirs > theirs.txt && chmod 666 theirs.txt"),
                                       { pub, secret, outside }), 0);
        const QStringList outsideBefore = describeTree(outside);

        const QStringList lines = runProbe({ QStringLiteral("confined"), dir });
        const QString all = lines.join(QLatin1Char('\n'));
        QCOMPARE(m_lastExitCode, 0);
        for (const char *step : { "append-second-name", "truncate-second-name", "write-link", "append-theirs",
                                  "write-through-their-link", "mode-second-name", "mode-through-their-link",
                                  "remove-through-their-link", "mkdir-through-their-link", "rmdir-through-their-link",
                                  "rename-through-their-link", "copy-through-their-link",
                                  "link-through-their-link" }) {
            QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^%1 refused").arg(QLatin1String(step)))).size() == 1,
                     qPrintable(step + QStringLiteral("\n") + all));
        }
        QVERIFY2(lines.contains(QStringLiteral("append-second-name refused: \"%1/hard.txt\" has another name, and other "
                                               "users can change the folder that holds it.").arg(pub)), qPrintable(all));
        QVERIFY2(lines.contains(QStringLiteral("append-theirs refused: \"%1/theirs.txt\" belongs to user nobody, and "
                                               "is not changed.").arg(pub)), qPrintable(all));
        for (const char *step : { "append-own", "mode-own", "mkdir-own" })
            QVERIFY2(lines.contains(QLatin1String(step) + QLatin1String(" ok")), qPrintable(step + QStringLiteral("\n") + all));

        QCOMPARE(describeTree(outside), outsideBefore);
        QCOMPARE(KarvoTest::readFile(secret), QByteArray("root-only\n"));
        QCOMPARE(owner(secret).uid, uid_t(0));
        QCOMPARE(owner(secret).mode, 0600);
        QCOMPARE(KarvoTest::readFile(pub + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
        QCOMPARE(owner(pub + QStringLiteral("/theirs.txt")).mode, 0666);
        QCOMPARE(KarvoTest::readFile(pub + QStringLiteral("/own.txt")), QByteArray("own\nroot-appended\n"));
        QCOMPARE(owner(pub + QStringLiteral("/own.txt")).mode, 0666);
        QCOMPARE(owner(pub + QStringLiteral("/made")).uid, uid_t(0));
        QCOMPARE(owner(pub + QStringLiteral("/made")).mode, 0755);
    }

    void installationFolderItself_data()
    {
        QTest::addColumn<uid_t>("owner"); // of the folder that holds the installation's

        QTest::newRow("in a folder of the user's") << uid_t(65534);
        QTest::newRow("in a folder of root's") << uid_t(0);
    }

    // The installation's folder itself, which the client names as its
    // installation, is no entry inside the installation: through the server
    // it is made, given a mode and removed as the client's own would be,
    // as that user in a folder of theirs and with rights in root's.
    void installationFolderItself()
    {
        QFETCH(uid_t, owner);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString parent = root.filePath(QStringLiteral("parent"));
        QVERIFY(QDir().mkpath(parent) && ::chown(QFile::encodeName(parent).constData(), owner, owner) == 0);
        const QString dir = parent + QStringLiteral("/Prod");

        const QStringList lines = runProbe({ QStringLiteral("installation-folder"), dir });

        QCOMPARE(m_lastExitCode, 0);
        const QString all = lines.join(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("mkdir ok %1:").arg(owner)), qPrintable(all));
        QVERIFY2(lines.at(1) == QStringLiteral("mode ok %1:750").arg(owner), qPrintable(all));
        QVERIFY2(lines.at(2) == QStringLiteral("rmdir ok gone"), qPrintable(all));
    }

    // Operations with rights in a directory only root may write: what each
    // perform leaves, and the directory as it was after the undo.
    void operation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("performed");
        QTest::addColumn<QStringList>("leftByUndo");

        const QString dir = QStringLiteral("%1");
        QTest::newRow("Copy over a file") << QStringLiteral("Copy")
            << QStringList { dir + QStringLiteral("/source.txt"), dir + QStringLiteral("/existing.txt") }
            << QStringList { QStringLiteral("existing.txt=source"), QStringLiteral("source.txt=source") } << QStringList();
        QTest::newRow("Copy") << QStringLiteral("Copy")
            << QStringList { dir + QStringLiteral("/source.txt"), dir + QStringLiteral("/new.txt") }
            << QStringList { QStringLiteral("new.txt=source") } << QStringList();
        QTest::newRow("Move") << QStringLiteral("Move")
            << QStringList { dir + QStringLiteral("/source.txt"), dir + QStringLiteral("/existing.txt") }
            << QStringList { QStringLiteral("existing.txt=source"), QStringLiteral("source.txt") } << QStringList();
        QTest::newRow("Delete") << QStringLiteral("Delete") << QStringList { dir + QStringLiteral("/existing.txt") }
            << QStringList { QStringLiteral("existing.txt") } << QStringList();
        QTest::newRow("Mkdir") << QStringLiteral("Mkdir") << QStringList { dir + QStringLiteral("/made/deeper") }
            << QStringList { QStringLiteral("made/deeper/") } << QStringList();
        QTest::newRow("Rmdir") << QStringLiteral("Rmdir") << QStringList { dir + QStringLiteral("/empty") }
            << QStringList { QStringLiteral("empty") } << QStringList();
        QTest::newRow("AppendFile") << QStringLiteral("AppendFile")
            << QStringList { dir + QStringLiteral("/existing.txt"), QStringLiteral("+tail") }
            << QStringList { QStringLiteral("existing.txt=old\n+tail") } << QStringList();
        QTest::newRow("PrependFile") << QStringLiteral("PrependFile")
            << QStringList { dir + QStringLiteral("/existing.txt"), QStringLiteral("head+") }
            << QStringList { QStringLiteral("existing.txt=head+old\n") } << QStringList();
        QTest::newRow("Settings") << QStringLiteral("Settings")
            << QStringList { QStringLiteral("path=") + dir + QStringLiteral("/settings/product.ini"),
                             QStringLiteral("method=set"), QStringLiteral("key=group/key"),
                             QStringLiteral("value=value") }
            << QStringList { QStringLiteral("settings/product.ini=[group]\nkey=value\n") } << QStringList();
        QTest::newRow("CopyDirectory") << QStringLiteral("CopyDirectory")
            << QStringList { dir + QStringLiteral("/tree/"), dir + QStringLiteral("/copy/") }
            << QStringList { QStringLiteral("copy/f.txt=tree file"), QStringLiteral("copy/sub/g.txt=deeper") }
            << QStringList();
        QTest::newRow("CreateLink") << QStringLiteral("CreateLink")
            << QStringList { dir + QStringLiteral("/link"), dir + QStringLiteral("/source.txt") }
            << QStringList { QStringLiteral("link=source") } << QStringList();
        QTest::newRow("GlobalConfig") << QStringLiteral("GlobalConfig")
            << QStringList { dir + QStringLiteral("/global.ini"), QStringLiteral("group/key"),
                             QStringLiteral("value") }
            << QStringList { QStringLiteral("global.ini=[group]\nkey=value\n") } << QStringList();
    }

    void operation()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, performed);
        QFETCH(QStringList, leftByUndo);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString dir = root.filePath(QStringLiteral("target"));
        QVERIFY(makeRootOnly(dir));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/source.txt"), "source"));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/existing.txt"), "old\n"));
        QVERIFY(setMode(dir + QStringLiteral("/existing.txt"), 0640));
        QVERIFY(QDir(dir).mkdir(QStringLiteral("empty")));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/tree/f.txt"), "tree file"));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/tree/sub/g.txt"), "deeper"));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/copy/keep"), "keep"));
        const QStringList before = timelessTree(dir);

        QProcess probe;
        startProbe(&probe, QStringList { QStringLiteral("operation"), name }
                               + arguments.replaceInStrings(QStringLiteral("%1"), dir));
        QVERIFY(probe.waitForReadyRead(60000));
        QCOMPARE(QString::fromLocal8Bit(probe.readLine()).trimmed(), QStringLiteral("performed ok"));

        // "name=content" names a file, "name/" a directory, a bare name
        // something gone.
        for (const QString &expected : std::as_const(performed)) {
            const QString relative = expected.section(QLatin1Char('='), 0, 0);
            const QString path = dir + QLatin1Char('/') + relative;
            if (expected.contains(QLatin1Char('='))) {
                QCOMPARE(KarvoTest::readFile(path), expected.section(QLatin1Char('='), 1).toUtf8());
                QCOMPARE(owner(path).uid, uid_t(0));
            } else if (relative.endsWith(QLatin1Char('/'))) {
                QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
            } else {
                QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
            }
        }

        probe.write("undo\n");
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(QString::fromLocal8Bit(probe.readAll()).trimmed(), QStringLiteral("undone ok"));
        QCOMPARE(probe.exitCode(), 0);
        for (const QString &name : std::as_const(leftByUndo))
            QVERIFY(QFile::remove(dir + QLatin1Char('/') + name));
        QCOMPARE(timelessTree(dir), before);
    }

    // Extraction with rights through the operation: a file in the way is
    // moved aside first and waits there while the run may still undo the
    // extraction; it is put back, the very file, when the extraction fails
    // or is undone.
    void extractOperation_data()
    {
        QTest::addColumn<QList<FixtureEntry>>("entries");
        QTest::addColumn<bool>("extracted");
        QTest::addColumn<QStringList>("performed");

        const QList<FixtureEntry> replacing {
            { FixtureEntry::File, QStringLiteral("existing.txt"), {}, "from the archive" },
            { FixtureEntry::Directory, QStringLiteral("dir") },
            { FixtureEntry::File, QStringLiteral("dir/new.txt"), {}, "new" },
        };
        QTest::newRow("replacing a file") << replacing << true
            << QStringList { QStringLiteral("dir/"), QStringLiteral("dir/new.txt"), QStringLiteral("existing.txt"),
                             QStringLiteral("existing.txt.tmpUpdate"), QStringLiteral("installerResources/") };
        QTest::newRow("failing after the backup") << (replacing + QList<FixtureEntry> {
                { FixtureEntry::File, QStringLiteral("../escape.txt"), {}, "escape" } })
            << false << QStringList();
    }

    void extractOperation()
    {
        QFETCH(QList<FixtureEntry>, entries);
        QFETCH(bool, extracted);
        QFETCH(QStringList, performed);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString archivePath = root.filePath(QStringLiteral("data.tar.gz"));
        QCOMPARE(writeFixtureArchive(archivePath, entries), QString());
        QVERIFY(setMode(archivePath, 0644));
        const QString dir = root.filePath(QStringLiteral("target"));
        QVERIFY(makeRootOnly(dir));
        QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/existing.txt"), "old"));
        QVERIFY(setMode(dir + QStringLiteral("/existing.txt"), 0640));
        const auto listing = [&dir] {
            QStringList paths;
            QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                paths.append(path.mid(dir.size() + 1) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
            }
            paths.sort();
            return paths;
        };

        QProcess probe;
        startProbe(&probe, { QStringLiteral("operation"), QStringLiteral("Extract"), archivePath, dir });
        QVERIFY(probe.waitForReadyRead(60000));
        const QString result = QString::fromLocal8Bit(probe.readLine()).trimmed();
        if (!extracted) {
            QVERIFY(probe.waitForFinished(60000));
            QVERIFY2(result.startsWith(QStringLiteral("performed failed: ")), qPrintable(result));
            QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/existing.txt")), QByteArray("old"));
            QCOMPARE(owner(dir + QStringLiteral("/existing.txt")).mode, 0640);
            QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("escape.txt"))));
            QVERIFY2(listing().filter(QStringLiteral(".tmpUpdate")).isEmpty(), qPrintable(listing().join(QLatin1Char(' '))));
            return;
        }
        QCOMPARE(result, QStringLiteral("performed ok"));
        QStringList tree = listing();
        tree.removeIf([](const QString &path) {
            return path.startsWith(QLatin1String("installerResources/")) && path != QLatin1String("installerResources/");
        });
        QCOMPARE(tree, performed);
        QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/existing.txt")), QByteArray("from the archive"));
        QCOMPARE(owner(dir + QStringLiteral("/existing.txt")).uid, uid_t(0));
        QCOMPARE(owner(dir + QStringLiteral("/dir/new.txt")).uid, uid_t(0));
        QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/existing.txt.tmpUpdate")), QByteArray("old"));

        probe.write("undo\n");
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(QString::fromLocal8Bit(probe.readAll()).trimmed(), QStringLiteral("undone ok"));
        QCOMPARE(listing(), QStringList(QStringLiteral("existing.txt")));
        QCOMPARE(KarvoTest::readFile(dir + QStringLiteral("/existing.txt")), QByteArray("old"));
        QCOMPARE(owner(dir + QStringLiteral("/existing.txt")).mode, 0640);
        QCOMPARE(owner(dir + QStringLiteral("/existing.txt")).uid, uid_t(0));
    }

    // Links to directories keep pointing where they pointed inside the copy.
    void copyTree()
    {
        const QString source = m_root.filePath(QStringLiteral("tree-source"));
        QVERIFY(KarvoTest::writeFile(source + QStringLiteral("/dir/f.txt"), "f"));
        QVERIFY(QFile::link(QStringLiteral("dir"), source + QStringLiteral("/relative")));
        QVERIFY(QFile::link(QStringLiteral("/usr"), source + QStringLiteral("/absolute")));
        const QString parent = m_root.filePath(QStringLiteral("tree-copy"));
        QVERIFY(makeRootOnly(parent));
        const QString target = parent + QStringLiteral("/copy");

        QCOMPARE(runProbe({ QStringLiteral("copy-tree"), source, target }), QStringList { QStringLiteral("ok") });
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/dir/f.txt")), QByteArray("f"));
        QCOMPARE(QFileInfo(target + QStringLiteral("/relative")).symLinkTarget(), target + QStringLiteral("/dir"));
        QCOMPARE(QFileInfo(target + QStringLiteral("/absolute")).symLinkTarget(), QStringLiteral("/usr"));
        QCOMPARE(owner(target + QStringLiteral("/relative")).uid, uid_t(0));
        QCOMPARE(owner(target + QStringLiteral("/absolute")).uid, uid_t(0));
    }

    // With rights the program runs as root; its output arrives while it
    // runs and a cancel ends it at once.
    void execute()
    {
        const KarvoTest::SleepCopy sleep;
        QVERIFY(sleep.isValid());
        const QStringList lines = runProbe({ QStringLiteral("execute"), sleep.path() });
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("output 0")), qPrintable(all));
        QVERIFY2(lines.contains(QStringLiteral("error Program crashed: \"/bin/sh -c id -u; exec \"$0\" 600 %1\"")
                                    .arg(sleep.path())), qPrintable(all));
        const QString canceled = lines.filter(QStringLiteral("canceled within ")).value(0);
        bool valid = false;
        const int elapsed = canceled.section(QLatin1Char(' '), 2, 2).toInt(&valid);
        QVERIFY2(valid && elapsed >= 0 && elapsed <= 2000, qPrintable(all));
        QCOMPARE(m_lastExitCode, 0);
        QVERIFY(!runningProgram(sleep.path()));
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

    // A link at the log's path is refused, never written through.
    void installationLogLink()
    {
        const QString dir = m_root.filePath(QStringLiteral("log-link"));
        QVERIFY(makeRootOnly(dir));
        const QString outside = m_root.filePath(QStringLiteral("outside-log"));
        QVERIFY(KarvoTest::writeFile(outside, "ORIGINAL"));
        const QString log = dir + QStringLiteral("/install.log");
        QVERIFY(QFile::link(outside, log));
        QCOMPARE(runProbe({ QStringLiteral("log"), log }), QStringList { QStringLiteral("failed") });
        QCOMPARE(KarvoTest::readFile(outside), QByteArray("ORIGINAL"));
        QVERIFY(QFileInfo(log).isSymLink());
    }

    // A core whose installation log cannot go into its target directory
    // gains the rights for it when it ends.
    void installationLogRetry()
    {
        const QString dir = m_root.filePath(QStringLiteral("core-log"));
        QVERIFY(makeRootOnly(dir));
        // The log's lines go to the standard output as well.
        const QStringList lines = runProbe({ QStringLiteral("core-log"), dir });
        QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("ended"));
        QVERIFY2(lines.filter(QStringLiteral("Cannot write the installation log")).isEmpty(),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        const QString log = dir + QStringLiteral("/InstallationLog.txt");
        const QByteArray written = KarvoTest::readFile(log);
        QVERIFY2(written.startsWith("************************************* Invoked: "), written.constData());
        QVERIFY2(written.contains("probe line"), written.constData());
        QCOMPARE(owner(log).uid, uid_t(0));
    }

    // A listing of more entries than a client that may open no more than
    // 1024 files can hold connections for, while rights are held: the
    // connects that find no descriptor fail alone, and the server, its socket
    // and the rights stay.
    void manyEntries()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The undefined-behaviour checker reads an object's type through a pipe: with every "
              "descriptor taken it reports any object it checks.");
#endif
        const QString dir = m_root.filePath(QStringLiteral("many"));
        QVERIFY(makeRootOnly(dir));
        const int count = 1100;
        for (int i = 0; i < count; ++i)
            QVERIFY(KarvoTest::writeFile(dir + QStringLiteral("/entry%1").arg(i), ""));

        // Asks the test, as root, for the server, and lives as long as the
        // server's socket, as an elevation would.
        QTemporaryDir launcherDir;
        QVERIFY(::chown(QFile::encodeName(launcherDir.path()).constData(), 65534, 65534) == 0);
        // The client starts its server in its own folder, which the ordinary
        // user must be able to enter wherever the build lies.
        const QString probeCopy = launcherDir.filePath(QStringLiteral("remoteprobe"));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_BINARY_DIR "/tests/remote/remoteprobe/remoteprobe"),
                            probeCopy));
        const QString requests = launcherDir.filePath(QStringLiteral("requests"));
        const QString launcher = launcherDir.filePath(QStringLiteral("launcher"));
        QVERIFY(KarvoTest::writeFile(launcher, "#!/bin/sh\n"
            "echo \"$2\" >> \"$(dirname \"$0\")/requests\"\n"
            "socket=${2#*,}\nsocket=${socket%,*}\ni=0\n"
            "while [ ! -S \"$socket\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
            "while [ -S \"$socket\" ]; do sleep 0.1; done\n"));
        QVERIFY(setMode(launcher, 0755));

        QProcess probe;
        probe.setWorkingDirectory(QDir::rootPath());
        probe.start(QStringLiteral("/bin/sh"), QStringList { QStringLiteral("-c"),
            QStringLiteral("ulimit -n 1024 && exec \"$@\""), QStringLiteral("sh") } + m_asNobody + QStringList {
            probeCopy, QStringLiteral("s"),
            KarvoTest::randomKey(), QStringLiteral("production-listing"), launcher, dir });
        std::vector<std::unique_ptr<QProcess>> servers;
        const QDeadlineTimer deadline(180000);
        while (probe.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            const QList<QByteArray> specs = KarvoTest::readFile(requests).split('\n');
            while (servers.size() + 1 < size_t(specs.size())) {
                servers.push_back(std::make_unique<QProcess>());
                servers.back()->start(KarvoTest::serverProgram(), { QStringLiteral("--start-server"),
                    QString::fromLocal8Bit(specs.at(qsizetype(servers.size()) - 1)) });
            }
            probe.waitForFinished(50);
        }
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished();
        }
        for (const std::unique_ptr<QProcess> &server : servers) {
            if (!server->waitForFinished(40000))
                server->kill();
        }

        const QStringList lines = QString::fromLocal8Bit(probe.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
        const QString all = lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + errors.left(2000);
        QVERIFY2(lines.value(0).startsWith(QLatin1String("listed ")), qPrintable(all));
        QVERIFY2(lines.mid(1) == (QStringList { QStringLiteral("active"), QStringLiteral("written"),
                                               QStringLiteral("active again") }),
                 qPrintable(all));
        QVERIFY2(errors.contains(QLatin1String("Cannot connect to the privileged server:")), qPrintable(all));
        QCOMPARE(servers.size(), size_t(1));
        QCOMPARE(owner(dir + QStringLiteral("/after")).uid, uid_t(0));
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

    void settingsInClientsFolder_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::newRow("left as written") << QString();
        QTest::newRow("a link to root's file put in its place") << QStringLiteral("ln -sf \"$1\" \"$0\"");
        QTest::newRow("a link to root's file on the way")
            << QStringLiteral("mv \"$(dirname \"$0\")\" \"$(dirname \"$0\").old\" && ln -s \"$(dirname \"$1\")\" \"$(dirname \"$0\")\"");
    }

    // The server writes a settings file that it makes in a folder of the
    // client's, and then makes it readable to every user: only the file it
    // made, never one that the client put in its place, or reached through a
    // link of theirs.
    void settingsInClientsFolder()
    {
        QFETCH(QString, swap);

        QTemporaryDir root;
        QVERIFY(setMode(root.path(), 0755));
        const QString roots = root.filePath(QStringLiteral("roots/product.ini"));
        QVERIFY(KarvoTest::writeFile(roots, "[secret]\nkey=root's\n"));
        QVERIFY(setMode(roots, 0600));
        const QString clients = root.filePath(QStringLiteral("clients"));
        QVERIFY(QDir().mkpath(clients + QStringLiteral("/staging")));
        for (const QString &folder : { clients, clients + QStringLiteral("/staging") })
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        const QString fileName = clients + QStringLiteral("/staging/product.ini");

        QProcess probe;
        startProbe(&probe, { QStringLiteral("settings"), fileName, QStringLiteral("hold") });
        QVERIFY(probe.waitForReadyRead(60000));
        QCOMPARE(QString::fromLocal8Bit(probe.readLine()).trimmed(), QStringLiteral("ok"));
        if (!swap.isEmpty())
            QCOMPARE(KarvoTest::runShellAs(m_asNobody, swap, { fileName, roots }), 0);
        probe.write("go\n");
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);

        QCOMPARE(owner(roots).mode, 0600);
        QCOMPARE(KarvoTest::readFile(roots), QByteArray("[secret]\nkey=root's\n"));
        if (swap.isEmpty())
            QCOMPARE(owner(fileName).mode, 0644);
    }

private:
    ServerRun m_server;
    QTemporaryDir m_root;
    QStringList m_asNobody;
    int m_lastExitCode = -1;
};

KARVO_TEST(tst_OrdinaryClient)
#include "tst_ordinaryclient.moc"
