#include "archiveinstaller.h"
#include "archivetables.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "programrun.h"
#include "testregistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::operationXml;

namespace {

// Generous: an install of the small components takes a second or two.
constexpr int RunWait = 180000;
const QString scTool = QStringLiteral("linkedtool");
const QByteArray scRootBytes = "ROOT-SECRET";
const QByteArray scOtherBytes = "OTHER-BYTES";
// The steps that edit a file, each on its own file in pubw/.
const QStringList scKinds = { QStringLiteral("AppendFile"), QStringLiteral("PrependFile"), QStringLiteral("Replace"),
                              QStringLiteral("LineReplace"), QStringLiteral("Settings"),
                              QStringLiteral("GlobalConfig") };

// The steps that follow a link at the file they edit.
const QStringList scLinkKinds = { QStringLiteral("AppendFile"), QStringLiteral("PrependFile"),
                                  QStringLiteral("Settings"), QStringLiteral("GlobalConfig") };
// The name that a failing step looks at before the rollback's undo.
const QString scArming = QStringLiteral("arming-source");

QString fileOf(const QString &kind)
{
    return kind.toLower() + QStringLiteral(".conf");
}

QByteArray stepOf(const QString &kind, const QString &path)
{
    if (kind == QLatin1String("Replace"))
        return operationXml(kind, { path, QStringLiteral("TEMPLATE"), QStringLiteral("filled") });
    if (kind == QLatin1String("LineReplace"))
        return operationXml(kind, { path, QStringLiteral("k="), QStringLiteral("k=filled") });
    if (kind == QLatin1String("Settings")) {
        return operationXml(kind, { QStringLiteral("path=") + path, QStringLiteral("method=set"),
                                    QStringLiteral("key=g/k"), QStringLiteral("value=filled") });
    }
    if (kind == QLatin1String("GlobalConfig"))
        return operationXml(kind, { path, QStringLiteral("g/k"), QStringLiteral("filled") });
    return operationXml(kind, { path, QStringLiteral("more\n") });
}

// The regular file at path: its inode, owner, mode and content.
QString fileState(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return QStringLiteral("no file");
    return QStringLiteral("inode %1 owner %2 mode %3: %4").arg(status.st_ino).arg(status.st_uid)
        .arg(status.st_mode & 07777, 0, 8).arg(QString::fromUtf8(KarvoTest::readFile(path)));
}

// Each regular file below folder, links not followed, with its owner and
// mode, that breaks the rule: root's bytes where another user can read
// them, the other user's bytes in a file of root's.
QStringList leaks(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const QByteArray content = KarvoTest::readFile(path);
        const bool othersCanRead = status.st_uid != 0 || (status.st_mode & S_IROTH);
        if ((othersCanRead && content.contains(scRootBytes))
                || (status.st_uid == 0 && content.contains(scOtherBytes))) {
            found.append(QStringLiteral("%1 owner %2 mode %3: %4").arg(QDir(folder).relativeFilePath(path))
                             .arg(status.st_uid).arg(status.st_mode & 07777, 0, 8).arg(QString::fromUtf8(content)));
        }
    }
    return found;
}

} // namespace

// A product keeps root-only files in pubw/, a folder every user may change,
// and steps edit them in place. Another user swaps such a file with one of
// its own by renameat2(RENAME_EXCHANGE) just before root's installer or
// maintenance tool opens it: root's bytes never reach a file the other user
// can read, and the other user's bytes never a file of root's, at the
// install and at the removal.
class tst_EditRace : public QObject
{
    Q_OBJECT

private:
    // The environment that preloads the shim.
    static QProcessEnvironment shim()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
        return environment;
    }

    // Starts program with the arguments in home; with the shim preloaded to
    // pause before the open of name that at counts, when name is given.
    static void start(QProcess *process, const QString &home, const QString &program, const QStringList &arguments,
                      const QString &name = QString(), int at = 1)
    {
        QProcessEnvironment environment;
        if (!name.isEmpty()) {
            environment = shim();
            environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_OPEN"), name);
            environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_OPEN_AT"), QString::number(at));
            environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), home + QStringLiteral("/paused"));
            environment.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), home + QStringLiteral("/resume"));
        }
        KarvoTest::startTool(process, program, home, arguments, environment);
    }

    // Runs program to its end; while it pauses before the open, the other
    // user swaps first and second in pubw once. Its exit code.
    int runSwapping(const QString &home, const QString &program, const QStringList &arguments, const QString &pubw,
                    const QString &name, int at, const QString &first, const QString &second, QString *output)
    {
        QProcess process;
        start(&process, home, program, arguments, name, at);
        const QString paused = home + QStringLiteral("/paused");
        while (!QFileInfo::exists(paused) && process.state() != QProcess::NotRunning)
            QTest::qWait(20);
        if (QFileInfo::exists(paused)) {
            // An odd number of swaps: the probe stops at once when its stop file is there.
            const QString stop = home + QStringLiteral("/stop");
            KarvoTest::writeFile(stop, QByteArray());
            const ProgramRun swap = runProgram(m_asNobody.first(), m_asNobody.mid(1)
                + QStringList { m_exchange, pubw, first, second, stop });
            if (swap.exitCode != 0)
                qWarning().noquote() << swap.out << swap.err;
            KarvoTest::writeFile(home + QStringLiteral("/resume"), QByteArray());
        }
        if (process.state() != QProcess::NotRunning)
            return KarvoTest::finishRun(&process, RunWait, output);
        // It ended without the open.
        *output = QString::fromLocal8Bit(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The arguments of a maintenance tool that installs component.
    QStringList installing(const QString &component) const
    {
        return { QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                 QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString(),
                 QStringLiteral("install"), component };
    }

    int run(const QString &home, const QString &program, const QStringList &arguments, QString *output,
            const QProcessEnvironment &environment = QProcessEnvironment())
    {
        QProcess process;
        KarvoTest::startTool(&process, program, home, arguments, environment);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        QVERIFY(::chmod(QFile::encodeName(m_installer).constData(), 0755) == 0);
        // The build may lie in a folder the other user cannot enter.
        m_exchange = m_root.filePath(QStringLiteral("exchangeprobe"));
        QVERIFY(QFile::copy(QStringLiteral(EXCHANGE_PROBE), m_exchange));
        QVERIFY(::chmod(QFile::encodeName(m_exchange).constData(), 0755) == 0);

        m_repository = m_root.filePath(QStringLiteral("repository"));
        QList<FixtureEntry> files { dir(QStringLiteral("pubw"), 0777) };
        for (const QString &kind : scKinds) {
            files.append(file(QStringLiteral("pubw/") + fileOf(kind), "[g]\nsecret=" + scRootBytes + " of "
                              + kind.toUtf8() + "\nk=TEMPLATE\n", 0600));
        }
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("files"), files), QString());
        QByteArray packages = KarvoTest::archivePackageUpdate("files");
        for (const QString &kind : scKinds) {
            const QString name = QStringLiteral("edit") + kind.toLower();
            QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, name,
                                                      { file(name + QStringLiteral("/readme"), "r") }),
                     QString());
            packages += KarvoTest::archivePackageUpdate(name.toUtf8(), "files")
                .replace("</PackageUpdate>", "<Operations>" + stepOf(kind, QStringLiteral("@TargetDir@/pubw/")
                         + fileOf(kind)) + "</Operations></PackageUpdate>");
        }
        // ops/o is open to every user, ops/src.txt, a settings file too, root's alone.
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("linkfiles"),
                     { dir(QStringLiteral("ops/o"), 0777), file(QStringLiteral("ops/src.txt"), "[s]\nv=" + scRootBytes + "\n", 0600),
                       file(QStringLiteral("ops/o/app.txt"), "[g]\nk=TEMPLATE\n") }), QString());
        packages += KarvoTest::archivePackageUpdate("linkfiles");
        // The rollback's undo comes after the failing Copy has looked for its source.
        const QByteArray failing = operationXml(QStringLiteral("Copy"), { QStringLiteral("@TargetDir@/ops/")
            + scArming, QStringLiteral("@TargetDir@/ops/never") });
        for (const QString &kind : scLinkKinds) {
            for (const bool fails : { false, true }) {
                const QString name = QStringLiteral("link") + kind.toLower() + (fails ? QStringLiteral("fails")
                                                                                       : QString());
                QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, name,
                                                          { file(name + QStringLiteral("/readme"), "r") }),
                         QString());
                packages += KarvoTest::archivePackageUpdate(name.toUtf8(), "linkfiles")
                    .replace("</PackageUpdate>", "<Operations>"
                             + stepOf(kind, QStringLiteral("@TargetDir@/ops/o/app.txt"))
                             + (fails ? failing : QByteArray()) + "</Operations></PackageUpdate>");
            }
        }
        QVERIFY(KarvoTest::writeFile(m_repository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
            + packages + "</Updates>"));
    }

    void swappedBeforeOpen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("atRemoval");
        QTest::addColumn<bool>("backupSwapped");
        QTest::addColumn<int>("at");

        // The first open of the file reads it for its backup, the second
        // writes it. A third, to write a file read before, never comes.
        QTest::newRow("AppendFile, file swapped at install") << "AppendFile" << false << false << 2;
        QTest::newRow("PrependFile, file swapped at install") << "PrependFile" << false << false << 2;
        QTest::newRow("PrependFile, file swapped after it was read") << "PrependFile" << false << false << 3;
        QTest::newRow("Replace, file swapped at install") << "Replace" << false << false << 1;
        QTest::newRow("LineReplace, file swapped at install") << "LineReplace" << false << false << 1;
        QTest::newRow("Settings, file swapped at install") << "Settings" << false << false << 1;
        QTest::newRow("GlobalConfig, file swapped at install") << "GlobalConfig" << false << false << 1;
        QTest::newRow("AppendFile, file swapped at removal") << "AppendFile" << true << false << 1;
        QTest::newRow("PrependFile, file swapped at removal") << "PrependFile" << true << false << 1;
        QTest::newRow("Settings, file swapped at removal") << "Settings" << true << false << 1;
        QTest::newRow("GlobalConfig, file swapped at removal") << "GlobalConfig" << true << false << 1;
        QTest::newRow("AppendFile, backup swapped at removal") << "AppendFile" << true << true << 1;
        QTest::newRow("PrependFile, backup swapped at removal") << "PrependFile" << true << true << 1;
    }

    void swappedBeforeOpen()
    {
        QFETCH(QString, kind);
        QFETCH(bool, atRemoval);
        QFETCH(bool, backupSwapped);
        QFETCH(int, at);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("race-XXXXXX")));
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString pubw = target + QStringLiteral("/pubw");
        const QString tool = target + QLatin1Char('/') + scTool;
        const QString component = QStringLiteral("edit") + kind.toLower();
        const QString edited = fileOf(kind);
        const QString mine = kind.toLower() + QStringLiteral(".mine");
        QString output;
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home, target, m_repository, QStringLiteral("files"));
        QVERIFY2(KarvoTest::finishRun(&installer, RunWait, &output) == 0, qPrintable(output.right(3000)));
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("printf '[g]\\nmine=%1\\nk=TEMPLATE\\n' > \"$0\" && "
                                                                  "chmod 0666 \"$0\"")
                                           .arg(QString::fromLatin1(scOtherBytes)),
                                       { pubw + QLatin1Char('/') + mine }), 0);

        const QStringList install = installing(component);
        const QStringList remove { QStringLiteral("--confirm-command"), QStringLiteral("remove"), component };
        int exitCode = 0;
        if (!atRemoval) {
            exitCode = runSwapping(home, tool, install, pubw, edited, at, edited, mine, &output);
            QVERIFY2(exitCode >= 0, qPrintable(output.right(3000)));
            QVERIFY2(leaks(pubw).isEmpty(), qPrintable(leaks(pubw).join(QLatin1Char('\n'))));
            if (exitCode == 0)
                exitCode = run(home, tool, remove, &output);
        } else {
            QVERIFY2(run(home, tool, install, &output) == 0, qPrintable(output.right(3000)));
            QString swapped = edited;
            if (backupSwapped) {
                const QStringList backups = QDir(pubw).entryList({ edited + QStringLiteral(".*") }, QDir::Files);
                QCOMPARE(backups.size(), 1);
                swapped = backups.first();
            }
            exitCode = runSwapping(home, tool, remove, pubw, swapped, at, swapped, mine, &output);
        }
        QVERIFY2(exitCode >= 0, qPrintable(output.right(3000)));
        QVERIFY2(leaks(pubw).isEmpty(), qPrintable(leaks(pubw).join(QLatin1Char('\n'))));
    }

    void exchangedLink_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("phase");

        for (const QString &kind : scLinkKinds) {
            for (const char *phase : { "perform", "undo", "rollback" }) {
                QTest::addRow("%s at %s", qPrintable(kind), phase) << kind << QString::fromLatin1(phase);
            }
        }
    }

    // The other user's link to root's ops/src.txt, which lies outside the
    // open folder, and the product's ops/o/app.txt trade places before each
    // time the tool looks at that name: at a step's perform, at its undo when
    // the component is removed, and at its undo when a later step fails.
    // Whatever the tool does, root's file stays as it was.
    void exchangedLink()
    {
        QFETCH(QString, kind);
        QFETCH(QString, phase);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("link-XXXXXX")));
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString tool = target + QLatin1Char('/') + scTool;
        const QString source = target + QStringLiteral("/ops/src.txt");
        const QString component = QStringLiteral("link") + kind.toLower();
        QString output;
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home, target, m_repository, QStringLiteral("linkfiles"));
        QVERIFY2(KarvoTest::finishRun(&installer, RunWait, &output) == 0, qPrintable(output.right(3000)));
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("ln -s ../src.txt \"$0\""),
                                       { target + QStringLiteral("/ops/o/app.txt.mine") }), 0);
        const QString before = fileState(source);

        QProcessEnvironment exchanging = shim();
        exchanging.insert(QStringLiteral("TOLVANE_SHIM_EXCHANGE"), QStringLiteral("app.txt/app.txt.mine"));
        int exitCode = 0;
        if (phase == QLatin1String("perform")) {
            exitCode = run(home, tool, installing(component), &output, exchanging);
        } else if (phase == QLatin1String("undo")) {
            QVERIFY2(run(home, tool, installing(component), &output) == 0, qPrintable(output.right(3000)));
            QCOMPARE(fileState(source), before);
            exitCode = run(home, tool, { QStringLiteral("--confirm-command"), QStringLiteral("remove"), component },
                           &output, exchanging);
        } else {
            exchanging.insert(QStringLiteral("TOLVANE_SHIM_EXCHANGE_AFTER"), scArming);
            exitCode = run(home, tool, installing(component + QStringLiteral("fails")), &output, exchanging);
            QVERIFY2(exitCode != 0, qPrintable(output.right(3000)));
        }
        QVERIFY2(exitCode >= 0, qPrintable(output.right(3000)));
        QCOMPARE(fileState(source), before);
        const QStringList leaked = leaks(target + QStringLiteral("/ops"));
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char('\n'))));
    }

private:
    QTemporaryDir m_root;
    QStringList m_asNobody;
    QString m_installer;
    QString m_exchange;
    QString m_repository;
};

KARVO_TEST(tst_EditRace)

#include "tst_editrace.moc"
