#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

const QString scOdd = QStringLiteral("org.tolvane.odd");
const QString scPlain = QStringLiteral("org.tolvane.plain");
const QByteArray scLog("the user's log\n");
const QByteArray scSettings("[g]\nk=USERVAL\nold=\x1b[1m\n");

// The script of a component whose steps and description hold text that
// XML cannot hold as it is. Its steps work on files outside the target,
// given by the variable "DocsDir"; "PLAIN-MARK" is a text of its own.
const QByteArray scOddScript =
    "function Component() {\n"
    "    component.setValue(\"Description\", \"Colours \\x1b[31mred\\x1b[0m\");\n"
    "}\n"
    "Component.prototype.createOperations = function() {\n"
    "    component.createOperations();\n"
    "    var log = installer.value(\"DocsDir\") + \"/log.txt\";\n"
    "    var ini = installer.value(\"DocsDir\") + \"/s.ini\";\n"
    "    component.addOperation(\"AppendFile\", log, \"\\x1b[0m\");\n"
    "    component.addOperation(\"AppendFile\", log, \"a\\x0c\");\n"
    "    component.addOperation(\"PrependFile\", log, \"\\n\");\n"
    "    component.addOperation(\"PrependFile\", log, \" \");\n"
    "    component.addOperation(\"AppendFile\", log, \"PLAIN-MARK\");\n"
    "    component.addOperation(\"Settings\", \"path=\" + ini, \"method=set\", \"key=g/k\", \"value=\\x1b[0m\");\n"
    "    component.addOperation(\"Settings\", \"path=\" + ini, \"method=set\", \"key=g/old\", \"value=a\\x0c\");\n"
    "    component.addOperation(\"Settings\", \"path=\" + ini, \"method=set\", \"key=g/new\", \"value= \");\n"
    "}\n";

} // namespace

// A product whose component script gives its steps and its description
// text that XML cannot hold as it is, installed by the built installer and
// then worked on by its maintenance tool.
class tst_ScriptedText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toLocal8Bit());
        const QString packages = m_dir.filePath(QStringLiteral("packages"));
        QVERIFY(KarvoTest::writeSourcePackage(packages, scOdd, "<Default>true</Default><Script>odd.qs</Script>",
            { { QStringLiteral("odd.qs"), scOddScript } }));
        QVERIFY(KarvoTest::writeSourcePackage(packages, scPlain, "<Default>true</Default>"));
        const QString repository = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("repository-installer"))).toString();
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("installer"), exampleConfig(QStringLiteral(
            "<RemoteRepositories><Repository><Url>%1</Url></Repository></RemoteRepositories>").arg(repository)),
            packages));
    }

    void cleanupTestCase()
    {
        qputenv("HOME", m_home.toLocal8Bit());
    }

    void undone_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("remove") << QStringList{ QStringLiteral("remove"), scOdd } << QStringList{ scPlain };
        QTest::newRow("purge") << QStringList{ QStringLiteral("purge") } << QStringList();
    }

    // The record names every component; removing the component undoes each
    // of its steps, and nothing of theirs is left.
    void undone()
    {
        QFETCH(QStringList, command);
        QFETCH(QStringList, left);

        const QString work = installed();
        QVERIFY(!work.isEmpty());
        const QString docs = work + QStringLiteral("/docs");
        QCOMPARE(readFile(docs + QStringLiteral("/log.txt")), " \n" + scLog + "\x1b[0ma\x0cPLAIN-MARK");
        QCOMPARE(listed(work), (QStringList{ scOdd, scPlain }));
        QVERIFY(readFile(work + QStringLiteral("/target/components.xml")).contains("Colours \\u001b[31mred"));

        const ProgramRun run = runProgram(work + QStringLiteral("/target/commandtool"),
            QStringList{ QStringLiteral("--confirm-command") } + command);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QStringLiteral("Failed to load")), qPrintable(output(run)));
        QCOMPARE(readFile(docs + QStringLiteral("/log.txt")), scLog);
        QSettings settings(docs + QStringLiteral("/s.ini"), QSettings::IniFormat);
        QCOMPARE(settings.allKeys(), (QStringList{ QStringLiteral("g/k"), QStringLiteral("g/old") }));
        QCOMPARE(settings.value(QStringLiteral("g/k")).toString(), QStringLiteral("USERVAL"));
        QCOMPARE(settings.value(QStringLiteral("g/old")).toString(), QStringLiteral("\x1b[1m"));
        if (!left.isEmpty())
            QCOMPARE(listed(work), left);
        else
            QVERIFY(!QFileInfo::exists(work + QStringLiteral("/target")));
    }

    void unreadableStoredOperation_data()
    {
        QTest::addColumn<QStringList>("command");

        QTest::newRow("remove") << QStringList{ QStringLiteral("remove"), scOdd };
        QTest::newRow("purge") << QStringList{ QStringLiteral("purge") };
    }

    // A stored step that cannot be read, as an earlier version wrote one,
    // ends the run with an error before anything is undone: its undo is
    // not lost, and nothing crashes.
    void unreadableStoredOperation()
    {
        QFETCH(QStringList, command);

        const QString work = installed();
        QVERIFY(!work.isEmpty());
        const QString dataFile = work + QStringLiteral("/target/commandtool.dat");
        QByteArray data = readFile(dataFile);
        QCOMPARE(data.count("PLAIN-MARK"), 1);
        QVERIFY(writeFile(dataFile, data.replace("PLAIN-MARK", "PLAIN\x1bMARK")));
        // The run adds to the installation log, and changes nothing else.
        const QString log = QStringLiteral("/target/InstallationLog.txt");
        QMap<QString, QByteArray> before = entriesBelow(work);
        before.remove(log);

        const ProgramRun run = runProgram(work + QStringLiteral("/target/commandtool"),
            QStringList{ QStringLiteral("--confirm-command") } + command);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(output(run)));
        QVERIFY2(output(run).contains(QStringLiteral("The maintenance tool's data holds operations that cannot "
            "be read: \"AppendFile\" (operation ")), qPrintable(output(run)));
        QMap<QString, QByteArray> after = entriesBelow(work);
        after.remove(log);
        QCOMPARE(after, before);
        QCOMPARE(listed(work), (QStringList{ scOdd, scPlain }));
    }

private:
    // A fresh installation below a folder named after the running test
    // row: the target and the user's files the steps work on. Empty when
    // the installation failed.
    QString installed()
    {
        const QString work = m_dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(QTest::currentTestFunction()),
            QLatin1String(QTest::currentDataTag())));
        const QString docs = work + QStringLiteral("/docs");
        if (!writeFile(docs + QStringLiteral("/log.txt"), scLog) || !writeFile(docs + QStringLiteral("/s.ini"), scSettings))
            return QString();
        const ProgramRun run = runProgram(m_dir.filePath(QStringLiteral("installer")), { QStringLiteral("--root"),
            work + QStringLiteral("/target"), QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
            QStringLiteral("install"), QStringLiteral("DocsDir=") + docs });
        if (!run.finished || run.exitCode != 0) {
            qWarning().noquote() << output(run);
            return QString();
        }
        return work;
    }

    // The names of the components that the maintenance tool lists.
    static QStringList listed(const QString &work)
    {
        const ProgramRun run = runProgram(work + QStringLiteral("/target/commandtool"), { QStringLiteral("list") });
        QStringList names;
        if (!run.finished || run.exitCode != 0) {
            qWarning().noquote() << output(run);
            return names;
        }
        const QRegularExpression name(QStringLiteral("<package name=\"([^\"]+)\""));
        for (auto it = name.globalMatch(run.out); it.hasNext();)
            names.append(it.next().captured(1));
        return names;
    }

    QTemporaryDir m_dir;
    QString m_home;
};

KARVO_TEST(tst_ScriptedText)

#include "tst_scriptedtext.moc"
