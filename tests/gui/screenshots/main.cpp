/*
 * Renders the installer's pages and dialogs to PNG files in the directory named on the command
 * line. The entry point hands takeEach one lambda per group of pictures, so a group that fails
 * does not stop the next, and the exit code tells whether all were written. Each group builds its
 * own fixture, brings a wizard or dialog into the wanted state and passes it to save, which shows
 * the window and grabs it. Results are combined so that a later success cannot hide an earlier
 * failure.
 */
#include "../pagesetfixture.h"
#include "summarypages.h"
#include "wizardfixture.h"

#include <config/settings.h>
#include <gui/aboutapplicationdialog.h>
#include <gui/installergui.h>
#include <gui/proxycredentialsdialog.h>
#include <gui/serverauthenticationdialog.h>
#include <gui/settingsdialog.h>
#include <metadata/filetaskitem.h>
#include <operations/init.h>

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QNetworkProxy>
#include <QTabWidget>
#include <QTest>

#include <iostream>

using Karvo::PackageManagerCore;

namespace {

// A form as a component script would add it before the target directory.
QWidget *productForm()
{
    // Returned without a parent. The layout installs itself on the form, and addRow reparents
    // labels and fields to it, so deleting the form frees them all.
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("ProductForm"));
    form->setWindowTitle(QStringLiteral("Product Options"));
    auto *layout = new QFormLayout(form);
    layout->addRow(QStringLiteral("Licence key:"), new QLineEdit(QStringLiteral("XXXX-XXXX-XXXX")));
    layout->addRow(QStringLiteral("Server:"), new QLineEdit(QStringLiteral("https://example.com")));
    return form;
}

// Shows the window and writes what it looks like to the path. The image format follows from the
// file's suffix, and the directory has to exist already. A window that is never exposed counts as
// a failed picture, as a grab would not show it in its final state.
bool save(QWidget *window, const QString &path)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::cout << "Cannot show the window for " << qPrintable(path) << std::endl;
        return false;
    }
    // Keeps the event loop running for 100 ms, so that pending layouts and repaints are done
    // before the grab.
    QTest::qWait(100);
    const bool saved = window->grab().save(path);
    std::cout << (saved ? "Saved " : "Cannot save ") << qPrintable(path) << std::endl;
    return saved;
}

// The installer's wizard on a script page with a warning.
bool scriptPage(const QString &directory, bool pageList)
{
    // The flag goes into the configuration handed to the fixture's constructor, so each of the two
    // pictures gets a core of its own instead of toggling one.
    const KarvoTest::WizardCore fixture(QStringLiteral("<WizardShowPageList>%1</WizardShowPageList>")
        .arg(pageList ? QLatin1String("true") : QLatin1String("false")));
    PackageManagerCore *core = fixture.core();
    // Built before the signals are emitted: a signal only reaches receivers that are connected at
    // that time.
    InstallerGui wizard(core);
    emit core->wizardPageInsertionRequested(productForm(), PackageManagerCore::TargetDirectory);
    // The warning names its page by number, the one the form has just taken, so it comes after the
    // insertion. The subtraction yields an int, hence the cast back to the enumeration.
    emit core->wizardPageWarningInsertionRequested(QStringLiteral("The server cannot be reached."),
        PackageManagerCore::WizardPage(PackageManagerCore::TargetDirectory - 1),
        QStringLiteral("serverWarning"), 0);
    // The form's page comes right before the target directory.
    wizard.setStartId(PackageManagerCore::TargetDirectory - 1);
    // setStartId only records the page; restart makes it the current one.
    wizard.restart();
    return save(&wizard, directory + (pageList ? QLatin1String("/scriptpage-pagelist.png")
                                               : QLatin1String("/scriptpage.png")));
}

// A repository whose packages A and B carry the named licences; without the
// meta archive of A when broken.
QString licensedRepository(const QString &root, const QStringList &licences, bool broken = false)
{
    const QString sources = root + QLatin1String("/sources");
    for (const QString &licence : licences) {
        // The package is named after the first letter: "Alpha" gives package A with Alpha.txt,
        // "Beta" gives B with Beta.txt. Licences in one list therefore need different first
        // letters, and a broken repository needs one that starts with A.
        const QString package = licence.left(1);
        const QString file = licence + QLatin1String(".txt");
        // The package is a default one, so no component has to be picked by hand on the way to the
        // licence page.
        KarvoTest::writeSourcePackage(sources, package,
            "<Default>true</Default><Licenses><License name=\"" + licence.toUtf8() + "\" file=\""
                + file.toUtf8() + "\"/></Licenses>",
            { { file, licence.toUtf8() + " License\n\nPermission is hereby granted, free of charge, "
                                         "to any person obtaining a copy of this software.\n" } });
    }
    const QString repository = root + QLatin1String("/repository");
    KarvoTest::generateRepository(sources, repository);
    // Removed after generation, so whatever the generator wrote about A stays in place while the
    // archive itself is gone.
    if (broken)
        QFile::remove(repository + QLatin1String("/A/1.0meta.7z"));
    return repository;
}

// The introduction page in each mode, and after a failed fetch.
bool introductionPages(const QString &directory)
{
    using Karvo::BinaryContent;
    // The second value becomes part of the file name. The order counts: the unreachable pictures
    // below pick the installer by index 0 and the updater by index 2.
    const QList<QPair<qint64, QString>> modes = {
        { BinaryContent::InstallerMarker, QStringLiteral("installer") },
        { BinaryContent::PackageManagerMarker, QStringLiteral("packagemanager") },
        { BinaryContent::UpdaterMarker, QStringLiteral("updater") },
        { BinaryContent::UninstallerMarker, QStringLiteral("uninstaller") },
    };
    bool saved = true;
    for (const auto &mode : modes) {
        KarvoTest::PageSetFixture fixture(mode.first);
        fixture.setRepositories({ QUrl(QStringLiteral("http://127.0.0.1:1/repository")) });
        // The wizard is only started, not moved on, so the page is taken as it first appears.
        fixture.start();
        const QString path = directory + QLatin1String("/introduction-") + mode.second + QLatin1String(".png");
        // save stands on the left of the operator, so it runs even when an earlier picture has
        // failed.
        saved = save(fixture.gui(), path) && saved;
    }

    // A repository that refuses the connection, named on the page.
    for (const auto &mode : { modes.at(0), modes.at(2) }) {
        KarvoTest::PageSetFixture fixture(mode.first);
        // The updater run gets a package on record as installed, and gets it before the start; the
        // installer run begins with nothing installed.
        if (mode.first != BinaryContent::InstallerMarker)
            fixture.recordInstalled({ QStringLiteral("A") });
        fixture.setRepositories({ QUrl(QStringLiteral("http://127.0.0.1:1/repository")) });
        fixture.start();
        // Unlike in the loop above, the wizard is asked to move on before the picture, which
        // brings out the failure.
        fixture.gui()->next();
        saved = save(fixture.gui(), directory + QLatin1String("/introduction-unreachable-") + mode.second
            + QLatin1String(".png")) && saved;
    }

    // Declared before the fixture and so destroyed after it: the repository's files stay on disk
    // as long as the core may read them.
    QTemporaryDir root;
    KarvoTest::PageSetFixture fixture;
    // The repository is local and only lacks an archive, so here the failure comes from a missing
    // file and not from a refused connection.
    fixture.setRepositories({ QUrl::fromLocalFile(licensedRepository(root.path(), { QStringLiteral("Alpha") }, true)) });
    fixture.start();
    fixture.gui()->next();
    return save(fixture.gui(), directory + QLatin1String("/introduction-fetcherror.png")) && saved;
}

// The target directory page refusing a relative path.
bool targetDirectoryPage(const QString &directory)
{
    KarvoTest::PageSetFixture fixture;
    // Set before the start, so that the wizard opens on this page without passing the ones before
    // it.
    fixture.gui()->setStartId(PackageManagerCore::TargetDirectory);
    fixture.start();
    fixture.gui()->currentPage()->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"))
        ->setText(QStringLiteral("relative/path"));
    // Gives the page time to react to the new text, on top of the 100 ms that save waits.
    QTest::qWait(300);
    return save(fixture.gui(), directory + QLatin1String("/targetdirectory-warning.png"));
}

// Moves the wizard forward to the page; false when it stops before it.
bool nextUntil(Karvo::PackageManagerGui *wizard, int id)
{
    // Compares the page before and after each step. An unchanged id means the page did not let the
    // wizard go on, and without that check the loop would never end. A wizard already on the page
    // is left alone.
    while (wizard->currentId() != id) {
        const int current = wizard->currentId();
        wizard->next();
        if (wizard->currentId() == current)
            return false;
    }
    return true;
}

// The licence page with one licence and with two.
bool licensePages(const QString &directory)
{
    bool saved = true;
    for (const QStringList &licences : { QStringList{ QStringLiteral("Alpha") },
             QStringList{ QStringLiteral("Alpha"), QStringLiteral("Beta") } }) {
        // A new directory and fixture for each picture, so the second starts with no trace of the
        // first.
        QTemporaryDir root;
        KarvoTest::PageSetFixture fixture;
        fixture.setRepositories({ QUrl::fromLocalFile(licensedRepository(root.path(), licences)) });
        fixture.start();
        // The count of licences names the file: license-1.png and license-2.png.
        const QString path = directory + QStringLiteral("/license-%1.png").arg(licences.size());
        // A page out of reach is only noted, and the loop goes on to the next picture.
        if (!nextUntil(fixture.gui(), PackageManagerCore::LicenseCheck)) {
            std::cout << "Cannot reach the licence page for " << qPrintable(path) << std::endl;
            saved = false;
        } else if (!save(fixture.gui(), path)) {
            saved = false;
        }
    }
    return saved;
}

// The settings dialog on each of its tabs, passwords hidden.
bool settingsDialog(const QString &directory)
{
    const KarvoTest::WizardCore fixture;
    Karvo::Settings &settings = fixture.core()->settings();
    settings.setProxyType(Karvo::Settings::ManualProxyType);
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 3128));
    settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 2121));
    settings.setDefaultRepositories({ Karvo::Repository(QUrl(QStringLiteral("https://example.com/repository")), true) });
    // Carries a user name and password, so that there is a password for the dialog to hide.
    Karvo::Repository extras(QUrl(QStringLiteral("https://example.com/extras")), false);
    extras.setUsername(QStringLiteral("alice"));
    extras.setPassword(QStringLiteral("secret"));
    settings.setUserRepositories({ extras });

    // Built only after the settings are filled with the proxies and repositories it is to show.
    SettingsDialog dialog(fixture.core());
    dialog.adjustSize();
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    // Matched to the tabs by index, so a tab added to the dialog needs a name here, in the same
    // position.
    const QStringList names = { QStringLiteral("network"), QStringLiteral("repositories"),
                                QStringLiteral("localcache") };
    bool saved = true;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        const QString path = directory + QLatin1String("/settings-") + names.at(i) + QLatin1String(".png");
        saved = save(&dialog, path) && saved;
    }
    return saved;
}

// The dialog is shown and not executed, so no nested event loop waits for a click before the
// picture is taken.
bool aboutDialog(const QString &directory)
{
    const KarvoTest::WizardCore fixture;
    AboutApplicationDialog dialog(fixture.core());
    return save(&dialog, directory + QLatin1String("/about.png"));
}

// Both dialogs are built from plain values and need no core. The first result is kept in a
// variable, so the second picture is taken whatever became of the first.
bool credentialDialogs(const QString &directory)
{
    Karvo::ProxyCredentialsDialog proxy(QNetworkProxy(QNetworkProxy::HttpProxy,
        QStringLiteral("proxy.example.com"), 3128));
    Karvo::ServerAuthenticationDialog server(QStringLiteral("Secure area at example.com"),
        Karvo::FileTaskItem(QStringLiteral("https://example.com/repository/Updates.xml")));
    const bool proxySaved = save(&proxy, directory + QLatin1String("/proxycredentials.png"));
    return save(&server, directory + QLatin1String("/serverauthentication.png")) && proxySaved;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Karvo::init();
    // Qt removes the options it handles itself, such as -platform, from these arguments, so two
    // remain: the program and the directory.
    if (app.arguments().size() != 2) {
        std::cerr << "Usage: guiscreenshots <directory>" << std::endl;
        return 2;
    }
    const QString directory = app.arguments().at(1);
    // Also succeeds for a directory that exists. It has to come first, since saving a picture does
    // not create directories.
    if (!QDir().mkpath(directory)) {
        std::cerr << "Cannot create " << qPrintable(directory) << std::endl;
        return 1;
    }
    // The lambdas hold the directory by reference, which is sound as takeEach runs them before it
    // returns.
    const bool saved = takeEach({
        [&] { return scriptPage(directory, false); },
        [&] { return scriptPage(directory, true); },
        [&] { return introductionPages(directory); },
        [&] { return targetDirectoryPage(directory); },
        [&] { return licensePages(directory); },
        [&] { return summaryPageShots(directory); },
        [&] { return settingsDialog(directory); },
        [&] { return aboutDialog(directory); },
        [&] { return credentialDialogs(directory); },
    });
    return saved ? 0 : 1;
}
