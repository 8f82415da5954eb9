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
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;

namespace {

// Generous: an install of the small components takes a second or two.
constexpr int RunWait = 180000;
constexpr int RaceTries = 2;
constexpr int FileCount = 200;

const QString scTool = QStringLiteral("linkedtool");
const QByteArray scRootContent = "root's own";
const QByteArray scOtherContent = "the other user";

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QString fileName(int number)
{
    return QStringLiteral("v%1").arg(number, 3, 10, QLatin1Char('0'));
}

// The regular files below path, links not followed, whose content is content.
QStringList filesHolding(const QString &path, const QByteArray &content)
{
    QStringList found;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!it.fileInfo().isSymLink() && KarvoTest::readFile(file) == content)
            found.append(file);
    }
    return found;
}

} // namespace

// Root's maintenance tool installs a component whose archive writes files
// into a folder below one that the product made public, while another user
// swaps that folder nonstop with a link to a folder only root may enter.
// Moving the files in the archive's way aside, putting them back and
// removing them afterwards never reach that folder: nothing in it is
// renamed, removed or changed, and no file crosses in either direction.
class tst_BackupRace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        // The build may lie in a folder the other user cannot enter.
        m_exchange = m_root.filePath(QStringLiteral("exchangeprobe"));
        QVERIFY(QFile::copy(QStringLiteral(EXCHANGE_PROBE), m_exchange));
        QVERIFY(setMode(m_exchange, 0755));

        m_repository = m_root.filePath(QStringLiteral("repository"));
        QList<FixtureEntry> files;
        for (int i = 1; i <= FileCount; ++i)
            files.append(file(QStringLiteral("pub/x/") + fileName(i), "archive"));
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("public"),
                     { dir(QStringLiteral("pub"), 0777), file(QStringLiteral("pub/readme.txt"), "readme") }),
                 QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("b"), files), QString());
        QVERIFY(KarvoTest::writeFile(m_repository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
            + KarvoTest::archivePackageUpdate("public") + KarvoTest::archivePackageUpdate("b")
            + "</Updates>"));
    }

    void backupRace()
    {
        for (int attempt = 0; attempt < RaceTries; ++attempt) {
            QTemporaryDir dir(m_root.filePath(QStringLiteral("race-XXXXXX")));
            QVERIFY(setMode(dir.path(), 0755));
            const QString vroot = dir.filePath(QStringLiteral("vroot"));
            for (int i = 1; i <= FileCount; ++i)
                QVERIFY(KarvoTest::writeFile(vroot + QLatin1Char('/') + fileName(i), scRootContent));
            QVERIFY(setMode(vroot, 0700));
            const QStringList vrootBefore = describeTree(vroot);

            const QString target = dir.filePath(QStringLiteral("Prod"));
            QString output;
            QProcess installer;
            QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
            KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository,
                                    QStringLiteral("public"));
            QVERIFY2(KarvoTest::finishRun(&installer, RunWait, &output) == 0, qPrintable(output.right(3000)));

            // The other user's folder x holds files named like the archive's,
            // y leads to root's folder.
            const QString pub = target + QStringLiteral("/pub");
            const ProgramRun prepared = runProgram(m_asNobody.first(), m_asNobody.mid(1) + QStringList {
                QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                QStringLiteral("cd \"$0\" && mkdir x && for i in $(seq -w 1 %1); do printf '%2' > x/v$i || exit 1; "
                               "done && ln -s \"$1\" y").arg(FileCount).arg(QString::fromLatin1(scOtherContent)),
                pub, vroot });
            QVERIFY2(prepared.exitCode == 0, qPrintable(prepared.err));
            QCOMPARE(filesHolding(pub + QStringLiteral("/x"), scOtherContent).size(), FileCount);

            const QString stop = dir.filePath(QStringLiteral("stop"));
            QProcess exchange;
            exchange.start(m_asNobody.first(), m_asNobody.mid(1) + QStringList { m_exchange, pub,
                QStringLiteral("x"), QStringLiteral("y"), stop });
            QVERIFY(exchange.waitForReadyRead(RunWait));
            QCOMPARE(exchange.readLine(), QByteArray("swapping\n"));

            QProcess tool;
            KarvoTest::startTool(&tool, target + QLatin1Char('/') + scTool, home.path(), {
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString(),
                QStringLiteral("install"), QStringLiteral("b") });
            const int exitCode = KarvoTest::finishRun(&tool, RunWait, &output);
            QVERIFY(KarvoTest::writeFile(stop, QByteArray()));
            QString swaps;
            QCOMPARE(KarvoTest::finishRun(&exchange, RunWait, &swaps), 0);

            QVERIFY2(exitCode != -1, qPrintable(output.right(3000)));
            QCOMPARE(describeTree(vroot), vrootBefore);
            QCOMPARE(filesHolding(pub, scRootContent), QStringList());
            QCOMPARE(filesHolding(vroot, scOtherContent), QStringList());
        }
    }

private:
    QTemporaryDir m_root;
    QStringList m_asNobody;
    QString m_installer;
    QString m_exchange;
    QString m_repository;
};

KARVO_TEST(tst_BackupRace)

#include "tst_backuprace.moc"
