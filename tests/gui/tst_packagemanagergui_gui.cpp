/*
 * Drives the wizard GUI through real widgets and compares what it shows, emits and logs with fixed
 * expectations. A test makes a WizardCore, checks isValid(), and only then builds a FixtureGui on
 * its core; the fixture is declared first, so the core outlives the wizard that uses it. Control
 * then passes through restart(), next(), back() or button clicks. Recording pages write their
 * transitions to wizard.events, and some tests append signal records to the same list so that one
 * sequence shows the order across objects. LogCapture gathers messages, which are filtered by type
 * and category.
 */
#include "corefixture.h"
#include "logcapture.h"
#include "testregistry.h"
#include "wizardfixture.h"

#include <common/messageboxhandler.h>
#include <core/packagemanagercore.h>
#include <gui/packagemanagergui.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using namespace KarvoTest;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerGui;

namespace {

// Categories by which captured log messages are filtered. init() spells out the same names in its
// filter rules, so a rename has to be made in both places.
const QString scInstallLog = QStringLiteral("qvr.installer.installlog");
const QString scDeveloper = QStringLiteral("qvr.developer.build");

// A PNG of the given size in the directory.
QString writeImage(const QString &dir, const QString &name, int width, int height)
{
    // A QImage made from a size has uninitialised pixels, so it is filled before saving. save()
    // picks the format from the suffix, which means that name has to end in ".png" to get a PNG.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    const QString path = dir + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

// The button row from left to right: button names and "Stretch".
QString buttonsInRow(PackageManagerGui &wizard)
{
    // Maps ids to labels only. The hash has no useful order and needs none, as the order of the
    // result comes from the layout.
    static const QHash<int, QString> names = {
        { QWizard::BackButton, QStringLiteral("Back") },
        { QWizard::NextButton, QStringLiteral("Next") },
        { QWizard::CommitButton, QStringLiteral("Commit") },
        { QWizard::FinishButton, QStringLiteral("Finish") },
        { QWizard::CancelButton, QStringLiteral("Cancel") },
        { QWizard::HelpButton, QStringLiteral("Help") },
        { QWizard::CustomButton1, QStringLiteral("Custom1") },
        { QWizard::CustomButton2, QStringLiteral("Custom2") },
        { QWizard::CustomButton3, QStringLiteral("Custom3") },
    };
    const QList<QHBoxLayout *> layouts = wizard.findChildren<QHBoxLayout *>();
    for (QHBoxLayout *layout : layouts) {
        // The wizard may contain several horizontal layouts. The button row is taken to be the
        // first one holding at least one wizard button; indexOf() gives -1 for a widget that is
        // not in the layout.
        const bool holdsButtons = std::any_of(names.keyBegin(), names.keyEnd(), [&](int which) {
            return layout->indexOf(wizard.button(QWizard::WizardButton(which))) >= 0;
        });
        if (!holdsButtons)
            continue;
        QStringList row;
        for (int i = 0; i < layout->count(); ++i) {
            // Spacer items have no widget, so whatever lacks one is written as "Stretch".
            QWidget *widget = layout->itemAt(i)->widget();
            if (!widget) {
                row.append(QStringLiteral("Stretch"));
                continue;
            }
            // Buttons are matched by pointer and not by text, which keeps the result independent
            // of language and style. Visibility is not looked at, so hidden buttons that sit in
            // the layout are listed too. A widget that is no known button is left out.
            for (auto it = names.cbegin(); it != names.cend(); ++it) {
                if (wizard.button(QWizard::WizardButton(it.key())) == widget)
                    row.append(it.value());
            }
        }
        return row.join(QLatin1Char(' '));
    }
    // Reached only if no layout holds a wizard button; the comparison in the calling test then
    // fails instead of crashing.
    return QString();
}

QString controllerScript()
{
    // The macro has to expand to a string literal, because it is joined with the path at compile
    // time.
    return QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/gui/data/controller.qs");
}

} // namespace

// Each private slot is a test, except init() and cleanup(), which Qt Test runs around each data
// row, and the slots ending in _data, which supply the rows for the slot of the same name.
class TstPackageManagerGui : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Debug output of both categories has to be on before a test body starts, since several
        // tests compare the exact debug messages.
        QLoggingCategory::setFilterRules(QStringLiteral(
            "qvr.developer.build.debug=true\nqvr.installer.installlog.debug=true"));
    }

    void cleanup()
    {
        // Filter rules and the application style sheet are global to the process. The "style
        // sheet" row of construction() sets the latter, and without this reset it would carry over
        // into the tests that follow, even after a failed check.
        QLoggingCategory::setFilterRules(QString());
        qApp->setStyleSheet(QString());
    }

    void construction_data()
    {
        QTest::addColumn<QString>("config"); // "@DIR@" stands for the image directory
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("style"); // -1: the toolkit's default
        QTest::addColumn<QString>("warning");

        // The mode decides the title: an installer gets the product title followed by "Setup", a
        // maintenance run gets "Maintain" in front of it. In the last row the configured title
        // "Tool Kit" therefore becomes "Tool Kit Setup".
        QTest::newRow("installer") << QString() << "installer" << "Product Setup" << -1 << QString();
        QTest::newRow("maintenance") << QString() << "updater" << "Maintain Product" << -1 << QString();
        QTest::newRow("Classic") << "<WizardStyle>Classic</WizardStyle>" << "installer"
                                 << "Product Setup" << int(QWizard::ClassicStyle) << QString();
        QTest::newRow("Modern") << "<WizardStyle>Modern</WizardStyle>" << "installer"
                                << "Product Setup" << int(QWizard::ModernStyle) << QString();
        QTest::newRow("Mac") << "<WizardStyle>Mac</WizardStyle>" << "installer" << "Product Setup"
                             << int(QWizard::MacStyle) << QString();
        QTest::newRow("Aero") << "<WizardStyle>Aero</WizardStyle>" << "installer" << "Product Setup"
                              << int(QWizard::AeroStyle) << QString();
        // Style names are case sensitive: "mac" is not "Mac", so it is handled like the unknown
        // "Fancy" below and ends up as ModernStyle. Leaving the element out is different and keeps
        // the toolkit's default.
        QTest::newRow("mac") << "<WizardStyle>mac</WizardStyle>" << "installer" << "Product Setup"
                             << int(QWizard::ModernStyle) << QString();
        QTest::newRow("Fancy") << "<WizardStyle>Fancy</WizardStyle>" << "installer"
                               << "Product Setup" << int(QWizard::ModernStyle) << QString();
        QTest::newRow("missing style sheet") << "<StyleSheet>@DIR@/missing.qss</StyleSheet>"
            << "installer" << "Product Setup" << -1
            << "A style sheet file is specified, but it does not exist.";
        // The path is the directory itself: it exists, so the check for a missing file passes, but
        // it cannot be opened as a file. This separates the second warning from the first.
        QTest::newRow("unreadable style sheet") << "<StyleSheet>@DIR@</StyleSheet>" << "installer"
            << "Product Setup" << -1 << "The specified style sheet file can not be opened.";
        QTest::newRow("style sheet") << "<StyleSheet>@DIR@/style.qss</StyleSheet>" << "installer"
            << "Product Setup" << -1 << QString();
        QTest::newRow("title") << "<Title>Tool Kit</Title>" << "installer" << "Tool Kit Setup" << -1
                               << QString();
    }

    void construction()
    {
        QFETCH(QString, config);
        QFETCH(QString, mode);

        QTemporaryDir dir;
        QFile styleSheet(dir.filePath(QStringLiteral("style.qss")));
        QVERIFY(styleSheet.open(QIODevice::WriteOnly));
        styleSheet.write("QLabel { color: red; }");
        // Closing flushes the text to disk before the wizard reads the file by its path.
        styleSheet.close();

        // The temporary path is known only now, not when the rows are built, so the placeholder is
        // replaced here. Rows without it pass through unchanged.
        WizardCore fixture(config.replace(QLatin1String("@DIR@"), dir.path()));
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The mode is switched before the wizard exists, because the title is checked right after
        // construction.
        switchMode(fixture.core(), mode);

        // Capturing starts ahead of the wizard, as the style sheet warnings are issued while it is
        // being constructed.
        LogCapture log;
        FixtureGui wizard(fixture.core());
        QTEST(wizard.windowTitle(), "title");
        QFETCH(int, style);
        // The toolkit's default style differs between platforms, so a plain QWizard is asked for
        // it at run time instead of naming a fixed one.
        QCOMPARE(wizard.wizardStyle(), style < 0 ? QWizard().wizardStyle() : QWizard::WizardStyle(style));
        QFETCH(QString, warning);
        // Compares the whole list: exactly one warning in the two failing style sheet rows, and
        // none in the others.
        QCOMPARE(log.texts(QtWarningMsg, scDeveloper),
            warning.isEmpty() ? QStringList() : QStringList(warning));
        if (QTest::currentDataTag() == QLatin1String("style sheet"))
            QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: red; }"));

        QVERIFY(!wizard.testOption(QWizard::NoDefaultButton));
        QVERIFY(wizard.testOption(QWizard::NoBackButtonOnStartPage));
        QVERIFY(wizard.testOption(QWizard::NoBackButtonOnLastPage));
        QCOMPARE(wizard.windowFlags() & Qt::WindowContextHelpButtonHint, Qt::WindowFlags());
        QCOMPARE(fixture.core()->guiObject(), &wizard);
        // A freshly built wizard has had no button text changed, so the remembered default and the
        // current text agree.
        QCOMPARE(wizard.defaultButtonText(QWizard::NextButton), wizard.buttonText(QWizard::NextButton));
    }

    void sidePanel_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("pageList");
        QTest::addColumn<bool>("pixmapLabel");

        QTest::newRow("page list") << QString() << true << false;
        QTest::newRow("page list with image")
            << "<PageListPixmap>@DIR@/side.png</PageListPixmap>" << true << true;
        QTest::newRow("background") << "<WizardShowPageList>false</WizardShowPageList>"
                                       "<Background>@DIR@/background.png</Background>"
                                    << false << false;
    }

    void sidePanel()
    {
        QFETCH(QString, config);
        QFETCH(bool, pageList);
        QFETCH(bool, pixmapLabel);

        QTemporaryDir dir;
        // The unequal sides let the size checks below notice swapped dimensions or scaling.
        writeImage(dir.path(), QStringLiteral("side.png"), 64, 32);
        writeImage(dir.path(), QStringLiteral("background.png"), 16, 16);
        WizardCore fixture(config.replace(QLatin1String("@DIR@"), dir.path()));
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        FixtureGui wizard(fixture.core());

        QCOMPARE(wizard.sideWidget() != nullptr, pageList);
        auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        QCOMPARE(list != nullptr, pageList);
        // Only the row without a page list configures a background, so the pixmap is null exactly
        // where pageList is true.
        QCOMPARE(wizard.pixmap(QWizard::BackgroundPixmap).isNull(), pageList);
        auto *label = wizard.findChild<QLabel *>(QStringLiteral("PageListPixmapLabel"));
        QCOMPARE(label != nullptr, pixmapLabel);
        // list and sideWidget() are null in the background row, so they may be dereferenced only
        // under this condition; the same goes for label and pixmapLabel below.
        if (pageList) {
            QCOMPARE(wizard.sideWidget()->objectName(), QStringLiteral("SideWidget"));
            QCOMPARE(list->minimumWidth(), 200);
            QCOMPARE(list->focusPolicy(), Qt::NoFocus);
            QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);
        }
        if (pixmapLabel) {
            // The label is at least as wide as its image, and the 64 x 32 image is shown unscaled.
            QCOMPARE(label->minimumWidth(), 64);
            QCOMPARE(label->pixmap().size(), QSize(64, 32));
        }
    }

    void aboutOnF1()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        QSignalSpy about(&wizard, &PackageManagerGui::aboutApplicationClicked);
        wizard.show();
        wizard.activateWindow();
        // A window shortcut fires only while its window is active, so the key must not be sent
        // before activation has taken place.
        QVERIFY(QTest::qWaitForWindowActive(&wizard));

        QTest::keyClick(&wizard, Qt::Key_F1);
        QCOMPARE(about.count(), 1);
        const QList<QAction *> actions = wizard.actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QStringLiteral("About Product"));
    }

    void pageChange()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        // Written before valueChanged is connected, so this first write adds no "callback" event.
        // The control script extends this value with the name of each callback it runs, which
        // makes the calls visible from here.
        core->setValue(QStringLiteral("calls"), QString());
        FixtureGui wizard(core);
        wizard.loadControlScript(controllerScript());

        // A reference to the list the pages write to, so that page, script and signal records land
        // in one sequence.
        QStringList &events = wizard.events;
        connect(core, &PackageManagerCore::valueChanged, this, [&events](const QString &key) {
            if (key == QLatin1String("calls"))
                events.append(QStringLiteral("callback"));
        });
        connect(&wizard, &PackageManagerGui::currentPageChanged, this, [&events](int oldId, int newId) {
            // Ids are printed in hexadecimal, so the page 0x1000 appears as 1000, while the id for
            // no page appears as -1.
            events.append(QStringLiteral("changed %1 %2").arg(oldId, 0, 16).arg(newId, 0, 16));
        });
        connect(core, &PackageManagerCore::currentPageChanged, this, [&events](int id) {
            events.append(QStringLiteral("core %1").arg(id, 0, 16));
        });
        auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        QString boldAtEntered;
        // Looks at the page list at the very moment the page reports that it was entered. Checking
        // after next() would not show whether the bold entry had already moved by then.
        connect(wizard.recordingPage(PackageManagerCore::TargetDirectory), &Karvo::PackageManagerPage::entered,
            this, [&] {
                for (int i = 0; i < list->count(); ++i) {
                    if (list->item(i)->font().weight() == QFont::Bold)
                        boldAtEntered = list->item(i)->text();
                }
            });

        wizard.restart();
        // On the first start there is no page to leave. The script callback runs after the page is
        // entered but before the change is announced, first by the wizard and then by the core.
        QCOMPARE(events, QStringList({ "IntroductionPage entering", "IntroductionPage entered",
            "callback", "changed -1 1000", "core 1000" }));

        events.clear();
        wizard.next();
        QCOMPARE(events, QStringList({ "IntroductionPage leaving", "IntroductionPage left",
            "TargetDirectoryPage entering", "TargetDirectoryPage entered", "callback",
            "changed 1000 2000", "core 2000" }));
        QCOMPARE(boldAtEntered, QStringLiteral("Target Directory"));

        LogCapture log;
        // The callback of this page fails in the script. The error is logged as one critical
        // message and does not stop the page change.
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));
        const QStringList critical = log.texts(QtCriticalMsg);
        QCOMPARE(critical.size(), 1);
        QVERIFY2(critical.first().startsWith(QLatin1String("component selection callback failed")),
            qPrintable(critical.first()));

        wizard.back();
        // Going back runs the callback of the page returned to, which is why the target directory
        // name appears twice. The failing callback is in the list as well, so it had recorded its
        // name before it failed.
        QCOMPARE(core->value(QStringLiteral("calls")), QStringLiteral("IntroductionPageCallback,"
            "TargetDirectoryPageCallback,ComponentSelectionPageCallback,TargetDirectoryPageCallback"));

        // Moves from the target directory by way of component selection to the page for which the
        // script defines no callback. That is only noted in a debug message and is not treated as
        // an error.
        wizard.next();
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(log.texts(QtDebugMsg, scDeveloper), QStringList(
            "Control script callback \"ReadyForInstallationPageCallback\" does not exist."));
        // The script was loaded before this capture began, so its load message is not part of it.
        QCOMPARE(log.texts(QtDebugMsg, scInstallLog).size(), 0);
    }

    void noCallbacksBeforeAScript()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        LogCapture log;
        wizard.restart();
        wizard.next();
        // Without a loaded script, neither the page changes nor this direct call run anything.
        // Even the message about a missing callback is absent, which sets this case apart from a
        // script that merely lacks the function.
        wizard.callControlScriptMethod(QStringLiteral("IntroductionPageCallback"));
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(fixture.core()->value(QStringLiteral("calls")), QString());
        QCOMPARE(log.texts(QtDebugMsg, scDeveloper), QStringList());
    }

    void loadControlScriptLogs()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        LogCapture log;
        const QString path = controllerScript();
        wizard.loadControlScript(path);
        // Exactly one message is expected, with the path in quotes just as it was passed in.
        QCOMPARE(log.texts(QtDebugMsg, scInstallLog),
            QStringList(QStringLiteral("Loaded control script \"%1\"").arg(path)));
    }

    void pageList_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("coloredTitle");
        QTest::addColumn<QString>("pageListTitle");
        QTest::addColumn<QString>("item");

        // An entry takes the page-list title if there is one, then the coloured title, and last a
        // text made from the object name.
        QTest::newRow("object name") << "TargetDirectoryPage" << QString() << QString() << "Target Directory";
        QTest::newRow("three words") << "ReadyForInstallationPage" << QString() << QString()
                                     << "Ready For Installation";
        // The word "page" is dropped wherever it stands and whatever its case, and the rest is
        // split at capitals: "DynamicHomepageSettings" becomes "DynamicHomeSettings" and then
        // "Dynamic Home Settings".
        QTest::newRow("page inside a word") << "DynamicHomepageSettings" << QString() << QString()
                                            << "Dynamic Home Settings";
        QTest::newRow("page-list title") << "TargetDirectoryPage" << "Where" << "Choose a Folder"
                                         << "Choose a Folder";
        QTest::newRow("coloured title") << "TargetDirectoryPage" << "Installation Folder" << QString()
                                        << "Installation Folder";
    }

    void pageList()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, coloredTitle);
        QFETCH(QString, pageListTitle);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        RecordingPage *page = wizard.recordingPage(PackageManagerCore::TargetDirectory);
        page->setObjectName(objectName);
        // Set only when the row gives one; the page otherwise keeps the coloured title it came
        // with.
        if (!coloredTitle.isEmpty())
            page->setColoredTitle(coloredTitle);
        page->setPageListTitle(pageListTitle);

        wizard.restart();
        wizard.next();
        auto *list = wizard.findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        // The fixture's six pages each have an entry. The target directory comes second, hence
        // index 1, and only the entry of the current page is bold and enabled.
        QCOMPARE(list->count(), 6);
        QTEST(list->item(1)->text(), "item");
        for (int i = 0; i < list->count(); ++i) {
            const bool current = i == 1;
            QCOMPARE(list->item(i)->font().weight() == QFont::Bold, current);
            QCOMPARE(list->item(i)->flags().testFlag(Qt::ItemIsEnabled), current);
        }

        // Hiding a page updates the list at once, with no page change needed. Entry 2 goes away,
        // the count falls from 6 to 5, and the next page moves up into its place.
        wizard.recordingPage(PackageManagerCore::ComponentSelection)->setShowOnPageList(false);
        QCOMPARE(list->count(), 5);
        QCOMPARE(list->item(2)->text(), QStringLiteral("Ready For Installation"));
    }

    void cancel_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("canceledBefore");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question"); // empty: none asked
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("interrupts");

        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        // On the introduction and finished pages the wizard closes without asking. The finished
        // row sets the answer to No to show that it is never consulted.
        QTest::newRow("introduction") << "installer" << int(PackageManagerCore::Introduction) << false
                                      << yes << QString() << true << false;
        QTest::newRow("finished") << "updater" << int(PackageManagerCore::InstallationFinished) << false
                                  << no << QString() << true << false;
        // While a run is in progress, Yes interrupts it and leaves the wizard open. The question
        // speaks of removal only in uninstaller mode; an update shares the installation text.
        QTest::newRow("running installation") << "installer" << int(PackageManagerCore::PerformInstallation)
            << false << yes << "Do you want to cancel the installation process?" << false << true;
        QTest::newRow("running update") << "updater" << int(PackageManagerCore::PerformInstallation)
            << false << yes << "Do you want to cancel the installation process?" << false << true;
        QTest::newRow("running removal") << "uninstaller" << int(PackageManagerCore::PerformInstallation)
            << false << yes << "Do you want to cancel the removal process?" << false << true;
        // On the same page, but with the run already canceled, there is nothing left to interrupt,
        // so the question is about quitting and Yes closes the wizard.
        QTest::newRow("run canceled") << "installer" << int(PackageManagerCore::PerformInstallation)
            << true << yes << "Do you want to quit the installer application?" << true << false;
        QTest::newRow("updater elsewhere") << "updater" << int(PackageManagerCore::ReadyForInstallation)
            << false << yes << "Do you want to quit the maintenance application?" << true << false;
        QTest::newRow("package manager") << "packagemanager" << int(PackageManagerCore::ComponentSelection)
            << false << yes << "Do you want to quit the maintenance application?" << true << false;
        QTest::newRow("uninstaller elsewhere") << "uninstaller" << int(PackageManagerCore::ReadyForInstallation)
            << false << yes << "Do you want to quit the uninstaller application?" << true << false;
        QTest::newRow("no") << "installer" << int(PackageManagerCore::TargetDirectory) << false << no
                            << "Do you want to quit the installer application?" << false << false;
        QTest::newRow("no while running") << "installer" << int(PackageManagerCore::PerformInstallation)
            << false << no << "Do you want to cancel the installation process?" << false << false;
    }

    void cancel()
    {
        QFETCH(QString, mode);
        QFETCH(int, page);
        QFETCH(bool, canceledBefore);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(bool, closes);
        QFETCH(bool, interrupts);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        switchMode(core, mode);
        // Answers the message box with this identifier automatically, so that no modal dialog
        // blocks the test. The log is filtered by the same identifier below.
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("cancelInstallation"),
            QMessageBox::StandardButton(answer));
        // Set to true beforehand so that the last check of this test can tell whether canceling
        // cleared it.
        core->setNeedsHardRestart(true);
        if (canceledBefore)
            core->setCanceled();

        FixtureGui wizard(core);
        // Makes restart() enter the wanted page directly, without walking through the ones before
        // it. The events of that entry are cleared below, before the cancel is triggered.
        wizard.setStartId(page);
        wizard.restart();
        QSignalSpy interrupted(&wizard, &PackageManagerGui::interrupted);
        QStringList &events = wizard.events;
        events.clear();
        connect(&wizard, &QDialog::rejected, this, [&events] { events.append(QStringLiteral("rejected")); });
        connect(&wizard, &PackageManagerGui::currentPageChanged, this, [&events](int oldId, int newId) {
            events.append(QStringLiteral("changed %1 %2").arg(oldId, 0, 16).arg(newId));
        });

        LogCapture log;
        wizard.cancelButtonClicked();

        const QStringList asked = log.texts(QtDebugMsg, scInstallLog).filter(QStringLiteral("cancelInstallation"));
        if (question.isEmpty()) {
            QCOMPARE(asked, QStringList());
        } else {
            // The logged line consists of identifier, title, text and offered buttons. value(0)
            // yields an empty string when nothing was logged, so a missing question fails the
            // comparison instead of reading past the end.
            QCOMPARE(asked.value(0), QStringLiteral("cancelInstallation : Product Question : ")
                + question + QStringLiteral(" Yes|No"));
        }
        QCOMPARE(interrupted.count(), interrupts ? 1 : 0);
        if (closes) {
            // Closing leaves the current page first, then reports the change to no page (-1), and
            // only then emits rejected.
            const QString name = wizard.recordingPage(page)->objectName();
            QCOMPARE(events, QStringList({ name + " leaving", name + " left",
                QStringLiteral("changed %1 -1").arg(page, 0, 16), "rejected" }));
            QCOMPARE(core->status(), PackageManagerCore::Canceled);
            QCOMPARE(wizard.currentId(), -1);
        } else {
            QCOMPARE(events, QStringList());
            QCOMPARE(wizard.currentId(), page);
        }
        // After an interruption the core counts as canceled although the wizard stays on the page.
        if (interrupts)
            QCOMPARE(core->status(), PackageManagerCore::Canceled);
        // The flag is cleared only when the wizard closes without a question. Once a question was
        // asked it survives, whichever answer was given.
        QCOMPARE(core->needsHardRestart(), question.isEmpty() ? false : true);
    }

    void buttonRow_data()
    {
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("row");

        // Commit and Finish are part of the layout here although a page need not show them,
        // because buttonsInRow() ignores visibility.
        QTest::newRow("plain") << 0 << "Stretch Back Next Commit Finish Cancel";
        QTest::newRow("help") << int(QWizard::HaveHelpButton) << "Help Stretch Back Next Commit Finish Cancel";
        QTest::newRow("help on the right") << int(QWizard::HaveHelpButton | QWizard::HelpButtonOnRight)
                                           << "Stretch Back Next Commit Finish Cancel Help";
        QTest::newRow("settings") << int(QWizard::HaveCustomButton1)
                                  << "Custom1 Stretch Back Next Commit Finish Cancel";
        QTest::newRow("custom 2 and 3") << int(QWizard::HaveCustomButton2 | QWizard::HaveCustomButton3)
                                        << "Stretch Custom2 Custom3 Back Next Commit Finish Cancel";
        QTest::newRow("cancel on the left") << int(QWizard::CancelButtonOnLeft)
                                            << "Stretch Cancel Back Next Commit Finish";
        // Leaving out Cancel takes precedence over placing it on the left.
        QTest::newRow("no cancel") << int(QWizard::NoCancelButton | QWizard::CancelButtonOnLeft)
                                   << "Stretch Back Next Commit Finish";
        // With everything switched on, help and the first custom button stay left of the stretch,
        // while the other two custom buttons and Cancel come right after it.
        QTest::newRow("all") << int(QWizard::HaveHelpButton | QWizard::HaveCustomButton1
                                    | QWizard::HaveCustomButton2 | QWizard::HaveCustomButton3
                                    | QWizard::CancelButtonOnLeft)
                             << "Help Custom1 Stretch Custom2 Custom3 Cancel Back Next Commit Finish";
    }

    void buttonRow()
    {
        QFETCH(int, options);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        // Adds the row's options to those the wizard set for itself; assigning them alone would
        // drop its own.
        wizard.setOptions(wizard.options() | QWizard::WizardOptions(options));
        // Switched off on purpose, so that the last check shows updateButtonLayout() turning it on
        // again.
        wizard.setOption(QWizard::NoBackButtonOnLastPage, false);
        wizard.updateButtonLayout();
        QTEST(buttonsInRow(wizard), "row");
        QVERIFY(wizard.testOption(QWizard::NoBackButtonOnLastPage));
    }

    void settingsButton()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        QSignalSpy clicked(&wizard, &PackageManagerGui::settingsButtonClicked);

        wizard.requestSettingsButtonByInstaller(true);
        QVERIFY(wizard.testOption(QWizard::HaveCustomButton1));
        QCOMPARE(wizard.buttonText(QWizard::CustomButton1), QStringLiteral("&Settings"));
        QCOMPARE(wizard.button(QWizard::CustomButton1)->toolTip(), QStringLiteral(
            "Specify proxy settings and configure repositories for add-on components."));
        wizard.button(QWizard::CustomButton1)->click();
        QCOMPARE(clicked.count(), 1);

        // Hiding the button is remembered in the core as "0" and outranks the installer's request:
        // asking again below does not bring it back.
        wizard.showSettingsButton(false);
        QCOMPARE(fixture.core()->value(QStringLiteral("ShowSettingsButton")), QStringLiteral("0"));
        QVERIFY(!wizard.testOption(QWizard::HaveCustomButton1));
        wizard.requestSettingsButtonByInstaller(true);
        QVERIFY(!wizard.testOption(QWizard::HaveCustomButton1));
        // Clicking the hidden button emits nothing, so the count stays at the 1 from the earlier
        // click.
        wizard.button(QWizard::CustomButton1)->click();
        QCOMPARE(clicked.count(), 1);

        wizard.showSettingsButton(true);
        QCOMPARE(buttonsInRow(wizard), QStringLiteral("Custom1 Stretch Back Next Commit Finish Cancel"));
        // Once a layout was set explicitly, showing the settings button no longer rebuilds the
        // row, so only Cancel remains in it.
        wizard.setButtonLayout({ QWizard::CancelButton });
        wizard.showSettingsButton(true);
        QCOMPARE(buttonsInRow(wizard), QStringLiteral("Cancel"));

        wizard.setSettingsButtonEnabled(false);
        QVERIFY(!wizard.button(QWizard::CustomButton1)->isEnabled());
    }

    void finishWithoutValidation()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        // Makes the page refuse validation, so that the wizard cannot be accepted yet.
        wizard.recordingPage(PackageManagerCore::InstallationFinished)->valid = false;
        wizard.setStartId(PackageManagerCore::InstallationFinished);
        wizard.show();
        wizard.restart();
        QSignalSpy wizardFinish(&wizard, &PackageManagerGui::finishButtonClicked);
        QSignalSpy coreFinish(fixture.core(), &PackageManagerCore::finishButtonClicked);
        QSignalSpy accepted(&wizard, &QDialog::accepted);

        wizard.button(QWizard::FinishButton)->click();
        // The refused click keeps the wizard open, yet both finish signals are still emitted.
        // Listeners must therefore not read them as a sign that the wizard was accepted.
        QCOMPARE(accepted.count(), 0);
        QVERIFY(wizard.isVisible());
        QCOMPARE(wizardFinish.count(), 1);
        QCOMPARE(coreFinish.count(), 1);

        wizard.recordingPage(PackageManagerCore::InstallationFinished)->valid = true;
        // The same click now passes validation and closes the wizard; the finish signal has been
        // counted twice by then, accepted just once.
        wizard.button(QWizard::FinishButton)->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(wizardFinish.count(), 2);
    }

    void finishedRun_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic") << true;
        QTest::newRow("details shown") << false;
    }

    void finishedRun()
    {
        QFETCH(bool, automatic);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        wizard.setStartId(PackageManagerCore::PerformInstallation);
        wizard.restart();
        emit fixture.core()->setAutomatedPageSwitchEnabled(automatic);
        emit fixture.core()->installationFinished();
        // The page does not change inside the signal; the switch happens later through the event
        // loop, so the next check has to wait for it.
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::PerformInstallation));
        QTRY_COMPARE(wizard.currentId(), automatic ? int(PackageManagerCore::InstallationFinished)
                                                   : int(PackageManagerCore::PerformInstallation));
        // Without automatic switching the page check above holds immediately and proves little.
        // Waiting for Cancel to be disabled shows that the end of the run was really handled.
        if (!automatic)
            QTRY_VERIFY(!wizard.button(QWizard::CancelButton)->isEnabled());
    }

    void silent()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        wizard.setSilent(true);
        QVERIFY(wizard.isSilent());
        QVERIFY(!wizard.isVisible());
        // Leaving silent mode also shows the wizard, with no call to show().
        wizard.setSilent(false);
        QVERIFY(!wizard.isSilent());
        QVERIFY(wizard.isVisible());
    }

    void languageChange()
    {
        // A translator loads compiled .qm files, so the test needs this Qt tool and is skipped
        // where it is not installed.
        const QString lrelease = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lrelease");
        if (!QFileInfo::exists(lrelease))
            QSKIP("lrelease is not installed");
        QTemporaryDir dir;
        QFile ts(dir.filePath(QStringLiteral("wizard.ts")));
        QVERIFY(ts.open(QIODevice::WriteOnly));
        // The context has to be the class name QWizard and the source has to match its text
        // exactly; in XML, "&Next >" is written with escaped characters. Only this one message is
        // translated.
        ts.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                 "<TS version=\"2.1\" language=\"de_DE\"><context><name>QWizard</name>"
                 "<message><source>&amp;Next &gt;</source><translation>&amp;Weiter &gt;</translation></message>"
                 "</context></TS>\n");
        ts.close();
        const QString qm = dir.filePath(QStringLiteral("wizard.qm"));
        QCOMPARE(QProcess::execute(lrelease, { QStringLiteral("-silent"), ts.fileName(),
            QStringLiteral("-qm"), qm }), 0);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        QSignalSpy changed(&wizard, &PackageManagerGui::languageChanged);
        QCOMPARE(wizard.defaultButtonText(QWizard::NextButton), QStringLiteral("&Next >"));

        QTranslator translator;
        QVERIFY(translator.load(qm));
        // Installing a translator posts language change events to the top-level widgets, so the
        // new text shows up only once the event loop runs.
        QCoreApplication::installTranslator(&translator);
        QTRY_COMPARE(wizard.defaultButtonText(QWizard::NextButton), QStringLiteral("&Weiter >"));
        // Back has no entry in the translation and keeps its English text.
        QCOMPARE(wizard.defaultButtonText(QWizard::BackButton), QStringLiteral("< &Back"));
        // Removal causes a second language change, which brings the default text back and keeps
        // the translation out of other tests.
        QCoreApplication::removeTranslator(&translator);
        QTRY_COMPARE(wizard.defaultButtonText(QWizard::NextButton), QStringLiteral("&Next >"));
        // One signal for installing and one for removing; the lower bound leaves room for further
        // change events.
        QVERIFY(changed.count() >= 2);
    }
};

// The generated moc code is included after this line because the Q_OBJECT class is defined in a
// .cpp file and has to be known first.
KARVO_TEST(TstPackageManagerGui)
#include "tst_packagemanagergui_gui.moc"
