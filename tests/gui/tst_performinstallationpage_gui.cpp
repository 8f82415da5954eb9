/*
 * Drives the perform page through real runs inside a wizard: installing, updating, generating an
 * offline installer and uninstalling. The tests prepare the core, build PerformWizard and call
 * next() to enter the page; the job then starts from the event loop while the test polls the
 * core's status and the current page id. Two scope guards set the process-wide answer to message
 * boxes and the log verbosity. They are declared ahead of the core and the wizard, so they stay in
 * force until both are gone.
 */
#include "corefixture.h"
#include "pagewizard.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <config/settings.h>
#include <gui/aspectratiolabel.h>
#include <gui/performinstallationpage.h>

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Karvo::MessageBoxHandler;
using Karvo::PackageManagerCore;
using KarvoTest::CoreFixture;

// Answers every box of a run, so that a failed job cannot wait for the user.
struct BoxesAnswered
{
    BoxesAnswered() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll); }
    // Ask is set outright and the earlier action is not remembered, so nested guards would end
    // with the inner one.
    ~BoxesAnswered() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask); }
};

// Sets the process-wide verbosity for a scope. The old value is read in the initialiser, before
// the constructor body changes it, and put back at the end.
struct VerboseLog
{
    explicit VerboseLog(bool verbose) : m_was(Karvo::LoggingHandler::instance().isVerbose())
    {
        Karvo::LoggingHandler::instance().setVerbose(verbose);
    }
    ~VerboseLog() { Karvo::LoggingHandler::instance().setVerbose(m_was); }

private:
    const bool m_was;
};

// The perform page between two plain pages, entered through the wizard.
struct PerformWizard
{
    explicit PerformWizard(PackageManagerCore *core)
        : page(new Karvo::PerformInstallationPage(core))
        , wizard(core, { { 0x1000, nullptr }, { 0x7000, page }, { 0x8000, nullptr } })
    {
        // Showing the wizard is what gives visibility checks on its pages a meaning.
        wizard.show();
    }

    // The page is created first and then passed to the wizard's constructor, so it has to be
    // declared ahead of the wizard.
    Karvo::PerformInstallationPage *page;
    PageWizard wizard;
};

class TstPerformInstallationPage : public QObject
{
    Q_OBJECT

private slots:
    void runsTheJobOfTheMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("listTitle");
        QTest::addColumn<QByteArray>("started");

        // SIGNAL() turns the expected start signal into a string, which lets a data row choose
        // what the spy listens to.
        QTest::newRow("installer") << "installer" << false << "&Install" << "Installing Product"
                                   << "Installing" << QByteArray(SIGNAL(installationStarted()));
        QTest::newRow("offline generator") << "installer" << true << "&Create Offline Installer"
                                           << "Creating Offline Installer for Product"
                                           << "Creating Offline Installer"
                                           << QByteArray(SIGNAL(offlineGenerationStarted()));
        QTest::newRow("package manager") << "packagemanager" << false << "&Update"
                                         << "Updating components of Product" << "Updating"
                                         << QByteArray(SIGNAL(installationStarted()));
        QTest::newRow("uninstaller") << "uninstaller" << false << "U&ninstall" << "Uninstalling Product"
                                     << "Uninstalling" << QByteArray(SIGNAL(uninstallationStarted()));
    }

    void runsTheJobOfTheMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, offline);
        QFETCH(QByteArray, started);

        BoxesAnswered boxes;
        VerboseLog verbose(false);
        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        KarvoTest::switchMode(core, mode);
        KarvoTest::prepareJob(core);
        if (offline)
            core->setOfflineGenerator();
        PerformWizard perform(core);
        // The list title is read before the page is entered, so the mode and the offline flag must
        // already be set on the core.
        QTEST(perform.page->pageListTitle(), "listTitle");

        // The spies exist before next(), so a signal emitted while the page is entered would be
        // caught as well.
        QSignalSpy startedSpy(core, started.constData());
        QSignalSpy installing(core, &PackageManagerCore::installationStarted);
        perform.wizard.next();
        QCOMPARE(perform.wizard.currentId(), 0x7000);
        QTEST(perform.wizard.buttonText(QWizard::CommitButton), "commit");
        QFETCH(QString, title);
        QVERIFY2(perform.page->title().contains(title), qPrintable(perform.page->title()));
        QVERIFY(!perform.page->isComplete());
        QVERIFY(perform.page->isAutoSwitching());
        // Entering the page only schedules the job. next() has returned and no start has been
        // signalled, so the code run on entry finishes before the job begins.
        QVERIFY(startedSpy.isEmpty());

        // Polling runs the event loop, which is what lets the job start.
        QTRY_COMPARE_WITH_TIMEOUT(startedSpy.size(), 1, 60000);
        // Generating offline must not also announce an installation.
        if (offline)
            QVERIFY(installing.isEmpty());
        if (mode == QLatin1String("uninstaller"))
            QVERIFY(!perform.wizard.button(QWizard::CancelButton)->isEnabled());
        // Only the end of the run matters here. Success and failure both leave the Running state.
        QTRY_VERIFY_WITH_TIMEOUT(core->status() != PackageManagerCore::Running, 120000);
        // The page switches by itself when done, and leaving it gives the commit button its
        // default text back.
        QTRY_COMPARE_WITH_TIMEOUT(perform.wizard.currentId(), 0x8000, 10000);
        QCOMPARE(perform.wizard.buttonText(QWizard::CommitButton),
            perform.wizard.defaultButtonText(QWizard::CommitButton));
    }

    void verboseRunsShowTheDetailsAndWait()
    {
        BoxesAnswered boxes;
        VerboseLog verbose(true);
        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        KarvoTest::prepareJob(core);
        PerformWizard perform(core);
        QSignalSpy automatic(perform.page, &Karvo::PerformInstallationPage::setAutomatedPageSwitchEnabled);

        perform.wizard.next();
        QVERIFY(!perform.page->isAutoSwitching());
        // Two emissions arrive while the page is entered. The last one decides, and it turns
        // automatic switching off.
        QCOMPARE(automatic.size(), 2);
        QCOMPARE(automatic.last().first().toBool(), false);
        QVERIFY(perform.page->findChild<QWidget *>(QStringLiteral("DetailsBrowser"))->isVisible());

        // Both conditions are polled together, since the core leaving Running does not by itself
        // mean that the page counts as complete.
        QTRY_VERIFY_WITH_TIMEOUT(core->status() != PackageManagerCore::Running
            && perform.page->isComplete(), 120000);
        // The pause gives an unwanted page switch time to happen before the id is checked.
        QTest::qWait(50);
        QCOMPARE(perform.wizard.currentId(), 0x7000);
        QVERIFY(!perform.page->findChild<QPushButton *>(QStringLiteral("DetailsButton"))->isEnabled());
        // The user has to move on by hand now, so the commit button carries the text of the Next
        // button.
        QCOMPARE(perform.wizard.buttonText(QWizard::CommitButton),
            perform.wizard.defaultButtonText(QWizard::NextButton));
    }

    void cyclesProductImagesByName_data()
    {
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<QStringList>("shown");

        // The three entries in the last column are the image seen on entry and after each of two
        // timeouts.
        QTest::newRow("none") << QStringList() << false << QStringList { QString(), QString(), QString() };
        QTest::newRow("one") << QStringList { "one.png" } << false
                             << QStringList { "one.png", "one.png", "one.png" };
        // The images are listed as b, a but expected as a, b, a: sorted by name, then wrapping
        // round to the start.
        QTest::newRow("two, by name") << QStringList { "b.png", "a.png" } << true
                                      << QStringList { "a.png", "b.png", "a.png" };
    }

    // Entering shows the first image; the page's ten-second timer, running
    // only with more than one image while the page is shown, shows the next.
    void cyclesProductImagesByName()
    {
        QFETCH(QStringList, images);

        QTemporaryDir dir;
        // A QMap sorts by key, here the full path. The files share one directory, so this is also
        // the order of their names.
        QMap<QString, QVariant> productImages;
        QHash<QRgb, QString> names;
        int shade = 50;
        for (const QString &name : std::as_const(images)) {
            QImage image(8, 8, QImage::Format_RGB32);
            // A different shade of red for each file makes the colour identify it: in the
            // two-image row b.png gets 50 and a.png 150.
            image.fill(QColor(shade, 0, 0));
            names.insert(image.pixel(0, 0), name);
            shade += 100;
            const QString path = dir.filePath(name);
            QVERIFY(image.save(path));
            productImages.insert(path, QStringLiteral("https://example.org/") + name);
        }

        BoxesAnswered boxes;
        VerboseLog verbose(false);
        CoreFixture fixture;
        fixture.core()->settings().setProductImages(productImages);
        KarvoTest::prepareJob(fixture.core());
        PerformWizard perform(fixture.core());
        auto *label = perform.page->findChild<Karvo::AspectRatioLabel *>(QStringLiteral("ProductImagesLabel"));
        auto *timer = perform.page->findChild<QTimer *>(QStringLiteral("ImageChangeTimer"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 10000);
        QVERIFY(!timer->isSingleShot());
        QVERIFY(!timer->isActive());
        const auto shownImage = [&] {
            const QImage current = label->pixmap().toImage();
            // The pictures are one solid colour, so the centre pixel is enough to find the name.
            // No pixmap gives an empty name, as the "none" row expects.
            return current.isNull() ? QString() : names.value(current.pixel(current.rect().center()));
        };

        perform.wizard.next();
        QTEST(timer->isActive(), "timed");
        QStringList seen { shownImage() };
        for (int i = 0; i < 2; ++i) {
            // Emitting timeout through the meta-object saves the ten seconds of waiting. It also
            // works on a stopped timer, so the rows with no image or one image show that a timeout
            // changes nothing there.
            QMetaObject::invokeMethod(timer, "timeout");
            seen.append(shownImage());
        }
        QTEST(seen, "shown");

        QTRY_COMPARE_WITH_TIMEOUT(perform.wizard.currentId(), 0x8000, 120000);
        QVERIFY(!timer->isActive());
    }
};

KARVO_TEST(TstPerformInstallationPage)
#include "tst_performinstallationpage_gui.moc"
