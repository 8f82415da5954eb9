/*
 * Pictures the component selection, ready, perform and finished pages one at a time. Each function
 * fills a new core with a mode, values and mostly a component list written as text, then builds a
 * ShotWizard, which puts the page behind an empty one so that a single step forward enters it the
 * usual way. The core is prepared first because the wizard's set of pages depends on the mode.
 * Most pictures go through save, which lets events run; the perform page must not let its timers
 * fire and uses saveImage directly.
 */
#include "summarypages.h"

#include "componentset.h"
#include "corefixture.h"

#include <config/settings.h>
#include <core/packagemanagercore_p.h>
#include <core/progresscoordinator.h>
#include <gui/componentselectionpage.h>
#include <gui/finishedpage.h>
#include <gui/packagemanagergui.h>
#include <gui/performinstallationpage.h>
#include <gui/readyforinstallationpage.h>
#include <gui/restartpage.h>

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

using Karvo::PackageManagerCore;
using KarvoTest::ComponentSet;
using KarvoTest::CoreFixture;

namespace {

// Spaces separate the words of an entry, so display names use hyphens. The sizes are bytes: of the
// checked entries app has 70 MiB (73400320) and app.plugins 10 MiB, 80 MiB together, while the
// unchecked docs would add 30 MiB. The long name of tools shows how the page deals with wide text.
const char Components[] =
    "app DisplayName=Application checked UncompressedSize=73400320;"
    "app.plugins DisplayName=Plugins parent=app checked UncompressedSize=10485760;"
    "app.plugins.net DisplayName=Network-plugin parent=app.plugins UncompressedSize=2097152;"
    "docs DisplayName=Documentation UncompressedSize=31457280;"
    "tools DisplayName=Command-line-tools-for-the-application-and-its-plugins UncompressedSize=1048576;"
    "examples DisplayName=Examples ExpandedByDefault=true;"
    "examples.basic DisplayName=Basic-example parent=examples checked";

// For the modes that work on an existing installation. It mixes the cases: app and tools are
// installed with an update, docs is installed without one, and examples is not installed.
const char InstalledComponents[] =
    "app DisplayName=Application installed checked update UncompressedSize=73400320;"
    "docs DisplayName=Documentation installed checked UncompressedSize=31457280;"
    "tools DisplayName=Command-line-tools-for-the-application-and-its-plugins installed checked update;"
    "examples DisplayName=Examples";

// A wizard with a plain first page and the page to show behind it.
class ShotWizard : public Karvo::PackageManagerGui
{
public:
    // The wizard takes ownership of the pages. The core's mode has to be set before construction,
    // since it decides here whether a restart page is added.
    ShotWizard(PackageManagerCore *core, int id, QWizardPage *page)
        : Karvo::PackageManagerGui(core)
    {
        setPage(PackageManagerCore::Introduction, new Karvo::PackageManagerPage(core));
        setPage(id, page);
        // Puts a page behind the one shown, so that it is not the wizard's last and gets the
        // buttons of a page in the middle. The finished page itself only has a follower, the
        // restart page, for the package manager and the updater; for the installer it stays last.
        if (id != PackageManagerCore::InstallationFinished)
            setPage(PackageManagerCore::InstallationFinished, new Karvo::PackageManagerPage(core));
        else if (core->isPackageManager() || core->isUpdater())
            setPage(PackageManagerCore::InstallationFinished + 1, new Karvo::RestartPage(core));
    }
};

// grab paints the window at once, without a turn of the event loop, so no timer can fire between
// the call and the picture.
bool saveImage(QWidget *window, const QString &path)
{
    const bool saved = window->grab().save(path);
    std::cout << (saved ? "Saved " : "Cannot save ") << qPrintable(path) << std::endl;
    return saved;
}

// At the size the window chooses itself.
bool save(QWidget *window, const QString &path)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::cout << "Cannot show the window for " << qPrintable(path) << std::endl;
        return false;
    }
    // Timers fire during this wait, which is why performPage does without this function.
    QTest::qWait(100);
    return saveImage(window, path);
}

bool componentPage(const QString &path, const QString &mode, const QString &search, bool categories)
{
    // Categories are part of the configuration and so have to be known when the fixture is built.
    const CoreFixture fixture(categories ? QStringLiteral(
        "<RepositoryCategories><RemoteRepositories><DisplayName>Extras</DisplayName>"
        "<Tooltip>Additional packages</Tooltip><Repository><Url>http://127.0.0.1:1/extras</Url>"
        "</Repository></RemoteRepositories></RepositoryCategories>") : QString());
    PackageManagerCore *core = fixture.core();
    core->setValue(QStringLiteral("Title"), QStringLiteral("Product"));
    // Kept as a named object, so it outlives the wizard declared after it and is destroyed before
    // the fixture it was built on.
    const ComponentSet set(fixture, QLatin1String(mode == QLatin1String("installer") ? Components : InstalledComponents),
        mode);
    ShotWizard wizard(core, PackageManagerCore::ComponentSelection, new Karvo::ComponentSelectionPage(core));
    // Opens the empty first page, so that next enters the component page as a user would.
    wizard.restart();
    wizard.next();
    // Typed after the page was entered, so the filter works on a list that is already filled. The
    // term "net" occurs in app.plugins.net, two levels below app.
    if (!search.isEmpty())
        wizard.findChild<QLineEdit *>(QStringLiteral("SearchLineEdit"))->setText(search);
    return save(&wizard, path);
}

// Pictures the summary of what is about to be done. The selection has to be final, and the
// components recalculated from it, before the page is entered.
bool readyPage(const QString &path, const QString &mode, const QString &deselect, const QString &components)
{
    const CoreFixture fixture;
    PackageManagerCore *core = fixture.core();
    core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
    const ComponentSet set(fixture, components, mode);
    if (!deselect.isEmpty())
        core->deselectComponent(deselect);
    core->recalculateAllComponents();
    ShotWizard wizard(core, PackageManagerCore::ReadyForInstallation, new Karvo::ReadyForInstallationPage(core));
    wizard.restart();
    wizard.next();
    return save(&wizard, path);
}

// Pictures a running installation without running one: progress, texts and signals are fed in by
// hand.
bool performPage(const QString &path, bool details)
{
    const CoreFixture fixture;
    PackageManagerCore *core = fixture.core();
    core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
    // The settings get the image by path, so the directory is declared ahead of the wizard and
    // removed only after it.
    QTemporaryDir dir;
    QImage image(480, 200, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Sans"), 28));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Product 2.0"));
    // The painter has to let go of the image before it is saved.
    painter.end();
    const QString imagePath = dir.filePath(QStringLiteral("product.png"));
    image.save(imagePath);
    core->settings().setProductImages({ { imagePath, QStringLiteral("https://example.org/") } });

    // Events are only sent, never processed, from entering the page on: the
    // page starts the job from its first timer.
    auto *page = new Karvo::PerformInstallationPage(core);
    ShotWizard wizard(core, PackageManagerCore::PerformInstallation, page);
    // Waiting for exposure processes events, so it happens while the empty page is still current.
    // Waiting after next would let the page start the job.
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        return false;
    wizard.next();
    Karvo::ProgressCoordinator *coordinator = Karvo::ProgressCoordinator::instance();
    // The coordinator is one object for the whole process. Without the reset, the second perform
    // picture would begin with the 42 points of the first.
    coordinator->reset();
    coordinator->addManualPercentagePoints(42);
    coordinator->setLabelText(QStringLiteral("Installing component Application"));
    // The core emits this when a job starts; with no job running, it is sent in its place.
    emit core->installationStarted();
    for (const char *line : { "Extracting \"app.7z\"", "Extracting \"plugins.7z\"", "Creating shortcut" })
        coordinator->emitDetailTextChanged(QString::fromLatin1(line));
    coordinator->emitAdditionalProgressStatus(QStringLiteral("Downloading packages... 12.5 MB of 30.0 MB"));
    if (details)
        page->findChild<QPushButton *>(QStringLiteral("DetailsButton"))->click();
    // Delivers posted events such as layout requests but, unlike processEvents, fires no timers.
    QCoreApplication::sendPostedEvents();
    return saveImage(&wizard, path);
}

bool finishedPage(const QString &path, const QString &mode, int status)
{
    const CoreFixture fixture;
    PackageManagerCore *core = fixture.core();
    core->setValue(QStringLiteral("ProductName"), QStringLiteral("Product"));
    core->setValue(QStringLiteral("RunProgram"), QStringLiteral("/bin/true"));
    KarvoTest::switchMode(core, mode);
    // The status is set directly, as no installation runs to produce it, and before the page is
    // entered.
    Karvo::PackageManagerCorePrivate::get(core)->setStatus(status);
    ShotWizard wizard(core, PackageManagerCore::InstallationFinished, new Karvo::FinishedPage(core));
    wizard.restart();
    wizard.next();
    return save(&wizard, path);
}

} // namespace

bool takeEach(std::initializer_list<std::function<bool()>> shots)
{
    bool saved = true;
    // The shot is called on the left of the operator, so an earlier failure does not skip it. An
    // empty list gives true.
    for (const std::function<bool()> &shot : shots)
        saved = shot() && saved;
    return saved;
}

bool summaryPageShots(const QString &directory)
{
    // One change of each kind for the package manager: app stays, docs is installed and gets
    // deselected by readyPage, examples is checked but not installed. The uninstaller uses the
    // same list with nothing deselected.
    const QString installed = QStringLiteral("app DisplayName=Application installed checked;"
        "docs DisplayName=Documentation installed checked;examples DisplayName=Examples checked");
    // The space warning needs a size no disk can hold: 1125899906842624000 bytes are 1000 times
    // 2^50, or 1000 PiB, which still fits a signed 64-bit number.
    return takeEach({
        [&] { return componentPage(directory + QLatin1String("/components-installer.png"),
                  QStringLiteral("installer"), QString(), false); },
        [&] { return componentPage(directory + QLatin1String("/components-packagemanager.png"),
                  QStringLiteral("packagemanager"), QString(), false); },
        [&] { return componentPage(directory + QLatin1String("/components-updater.png"),
                  QStringLiteral("updater"), QString(), false); },
        [&] { return componentPage(directory + QLatin1String("/components-search.png"),
                  QStringLiteral("installer"), QStringLiteral("net"), false); },
        [&] { return componentPage(directory + QLatin1String("/components-categories.png"),
                  QStringLiteral("installer"), QString(), true); },
        [&] { return readyPage(directory + QLatin1String("/ready-installer.png"), QStringLiteral("installer"),
                  QString(), QLatin1String(Components)); },
        [&] { return readyPage(directory + QLatin1String("/ready-packagemanager.png"),
                  QStringLiteral("packagemanager"), QStringLiteral("docs"), installed); },
        [&] { return readyPage(directory + QLatin1String("/ready-updater.png"), QStringLiteral("updater"),
                  QString(), QLatin1String(InstalledComponents)); },
        [&] { return readyPage(directory + QLatin1String("/ready-uninstaller.png"), QStringLiteral("uninstaller"),
                  QString(), installed); },
        [&] { return readyPage(directory + QLatin1String("/ready-spacewarning.png"), QStringLiteral("installer"),
                  QString(),
                  QStringLiteral("huge DisplayName=Everything checked UncompressedSize=1125899906842624000")); },
        [&] { return performPage(directory + QLatin1String("/perform-image.png"), false); },
        [&] { return performPage(directory + QLatin1String("/perform-details.png"), true); },
        [&] { return finishedPage(directory + QLatin1String("/finished-success.png"), QStringLiteral("installer"),
                  PackageManagerCore::Success); },
        [&] { return finishedPage(directory + QLatin1String("/finished-failure.png"), QStringLiteral("installer"),
                  PackageManagerCore::Failure); },
        [&] { return finishedPage(directory + QLatin1String("/finished-maintenance.png"),
                  QStringLiteral("packagemanager"), PackageManagerCore::Success); },
    });
}
