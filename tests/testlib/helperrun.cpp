#include "helperrun.h"

#include "archiveinstaller.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace KarvoTest {

namespace {

constexpr uid_t Nobody = 65534;
// Generous: an install or a removal of small components takes a second or two.
constexpr int RunWait = 180000;

} // namespace

QByteArray wizardScript(const QString &select, const QString &deselect, const QString &target)
{
    return QStringLiteral(
        "function Controller() {\n"
        "    installer.setMessageBoxAutomaticAnswer(\"installationErrorWithCancel\", QMessageBox.Cancel);\n"
        "    installer.setMessageBoxAutomaticAnswer(\"installationError\", QMessageBox.Ok);\n"
        "    installer.setMessageBoxAutomaticAnswer(\"installationErrorWithIgnore\", QMessageBox.Ignore);\n"
        "    installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", QMessageBox.Yes);\n"
        "}\n"
        "Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }\n"
        "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
        "    gui.currentPageWidget().TargetDirectoryLineEdit.setText(\"%3\");\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.ComponentSelectionPageCallback = function() {\n"
        "    if (\"%1\")\n"
        "        gui.currentPageWidget().selectComponent(\"%1\");\n"
        "    if (\"%2\")\n"
        "        gui.currentPageWidget().deselectComponent(\"%2\");\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.ReadyForInstallationPageCallback = function() {\n"
        "    gui.clickButton(buttons.CommitButton);\n"
        "}\n"
        // Open details would keep a verbose run's page at its end.
        "Controller.prototype.PerformInstallationPageCallback = function() {\n"
        "    var button = gui.findChild(gui.currentPageWidget(), \"DetailsButton\");\n"
        "    if (button.text == \"&Hide Details\")\n"
        "        button.click();\n"
        "}\n"
        "Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }\n")
        .arg(select, deselect, target).toUtf8();
}

int runThroughHelper(const QString &folder, const QStringList &asNobody,
                     const std::function<void(QProcess *, const QStringList &)> &start, QString *output,
                     const QString &beforeServer)
{
    const QString standIn = folder + QStringLiteral("/standin");
    const QString request = folder + QStringLiteral("/request/command");
    const QByteArray requestFile = QFile::encodeName(request);
    const QByteArray requestFolder = QFile::encodeName(QFileInfo(request).path());
    if (!QDir().mkpath(QFileInfo(request).path())
            || ::lchown(requestFolder.constData(), Nobody, Nobody) != 0
            || !writeFile(standIn + QStringLiteral("/pkexec"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                   + requestFile + ".new' && mv '" + requestFile + ".new' '" + requestFile + "'\n"
                   // Both waits end once the test has let the request folder go.
                   "while [ ! -s '" + requestFile + ".pid' ]; do\n"
                   "    [ -d '" + requestFolder + "' ] || exit 1; sleep 0.1\n"
                   "done\n"
                   "pid=$(cat '" + requestFile + ".pid')\n"
                   "while [ -n \"$pid\" ] && [ -d /proc/$pid ]; do\n"
                   "    [ -d '" + requestFolder + "' ] || exit 1; sleep 0.1\n"
                   "done\n")
            || ::chmod(QFile::encodeName(standIn + QStringLiteral("/pkexec")).constData(), 0755) != 0) {
        *output = QStringLiteral("Cannot lay out the stand-in for pkexec in ") + folder;
        return -1;
    }
    const auto cleanUp = qScopeGuard([&request] { QDir(QFileInfo(request).path()).removeRecursively(); });
    QProcess run;
    start(&run, asNobody + QStringList { QStringLiteral("env"),
        QStringLiteral("PATH=") + standIn + QLatin1Char(':') + qEnvironmentVariable("PATH"),
        QStringLiteral("QT_QPA_PLATFORM=offscreen") });
    const bool asked = QTest::qWaitFor([&] {
        return QFileInfo::exists(request) || run.state() == QProcess::NotRunning;
    }, RunWait) && QFileInfo::exists(request);
    if (!asked) {
        finishRun(&run, RunWait, output);
        output->append(QStringLiteral("\nThe run never asked for the privileged server."));
        return -1;
    }
    const QStringList command = QString::fromLocal8Bit(readFile(request)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const bool prepared = beforeServer.isEmpty()
        || runShellAs(asNobody, beforeServer, { command.value(2).section(QLatin1Char(','), 1, -2) }) == 0;
    QProcess server;
    QProcessEnvironment serverEnvironment = QProcessEnvironment::systemEnvironment();
    serverEnvironment.insert(QStringLiteral("PKEXEC_UID"), QString::number(Nobody));
    server.setProcessEnvironment(serverEnvironment);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(command.value(0), command.mid(1));
    if (server.waitForStarted())
        writeFile(request + QStringLiteral(".pid"), QByteArray::number(server.processId()));
    const int exitCode = finishRun(&run, RunWait, output);
    if (!server.waitForFinished(60000)) {
        server.kill();
        server.waitForFinished();
    }
    output->append(QString::fromLocal8Bit(server.readAll()));
    if (!prepared)
        output->append(QStringLiteral("\nThe user's command before the server failed."));
    return prepared ? exitCode : -1;
}

} // namespace KarvoTest
