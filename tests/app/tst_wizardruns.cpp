#include "testregistry.h"
#include "tolvanerun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

const QString scExample = QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/../example");

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

const QString scRepository = QUrl::fromLocalFile(QStringLiteral(TOLVANE_BINARY_DIR "/example/repository"))
    .toString();

// Clicks through every page: the target directory and the components to add
// and to leave out come from the test, boxes are answered by their
// identifiers.
QByteArray clickThrough(const QString &target, const QString &select, const QString &deselect = QString())
{
    return QStringLiteral(
        "var target = \"%1\";\n"
        "var select = \"%2\";\n"
        "var deselect = \"%3\";\n"
        "function Controller() {\n"
        "    installer.setMessageBoxAutomaticAnswer(\"OverwriteTargetDirectory\", QMessageBox.Yes);\n"
        "    installer.setMessageBoxAutomaticAnswer(\"stopProcessesForUpdates\", QMessageBox.Ignore);\n"
        "}\n"
        "Controller.prototype.IntroductionPageCallback = function() {\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
        "    gui.currentPageWidget().TargetDirectoryLineEdit.setText(target);\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.ComponentSelectionPageCallback = function() {\n"
        "    if (select)\n"
        "        gui.currentPageWidget().selectComponent(select);\n"
        "    if (deselect)\n"
        "        gui.currentPageWidget().deselectComponent(deselect);\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.LicenseAgreementPageCallback = function() {\n"
        "    gui.currentPageWidget().AcceptLicenseCheckBox.setChecked(true);\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.ReadyForInstallationPageCallback = function() {\n"
        "    gui.clickButton(buttons.CommitButton);\n"
        "}\n"
        "Controller.prototype.FinishedPageCallback = function() {\n"
        "    gui.clickButton(buttons.FinishButton);\n"
        "}\n").arg(target, select, deselect).toUtf8();
}

} // namespace

// Whole graphical runs of the example product on the offscreen platform,
// driven by a control script: install, remove a component with the
// maintenance tool, remove everything.
class tst_WizardRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_target = m_dir.filePath(QStringLiteral("product"));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_BINARY_DIR "/example/tolvane-example-installer"),
            m_dir.filePath(QStringLiteral("installer"))));
        QFile installer(m_dir.filePath(QStringLiteral("installer")));
        QVERIFY(installer.setPermissions(installer.permissions() | QFileDevice::ExeOwner));
    }

    void installChangeAndUninstall()
    {
        const QString script = m_dir.filePath(QStringLiteral("install.qs"));
        QVERIFY(writeFile(script, clickThrough(m_target, QString())));
        const QStringList repository { QStringLiteral("--set-temp-repository"), scRepository };
        ProgramRun run = runProgram(m_dir.filePath(QStringLiteral("installer")),
            repository + QStringList { QStringLiteral("--script"), script });
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable((run.out + run.err).right(1500)));
        const QString tool = m_target + QStringLiteral("/maintenancetool");
        QVERIFY(QFileInfo(tool).isExecutable());
        QVERIFY(QFile::exists(m_target + QStringLiteral("/components.xml")));
        QVERIFY(QFile::exists(m_target + QStringLiteral("/bin/hello")));
        QVERIFY(QFile::exists(m_target + QStringLiteral("/doc/README.txt")));

        QVERIFY(writeFile(script, clickThrough(m_target, QString(), QStringLiteral("org.tolvane.example.docs"))));
        run = runProgram(tool, repository + QStringList { QStringLiteral("--start-package-manager"),
            QStringLiteral("--script"), script });
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable((run.out + run.err).right(1500)));
        QVERIFY(!QFile::exists(m_target + QStringLiteral("/doc/README.txt")));

        run = runProgram(tool, { QStringLiteral("--start-uninstaller"), QStringLiteral("--script"), script });
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable((run.out + run.err).right(1500)));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_target + QStringLiteral("/bin/hello")), 10000);
    }

private:
    QTemporaryDir m_dir;
    QString m_target;
};

KARVO_TEST(tst_WizardRuns)

#include "tst_wizardruns.moc"
