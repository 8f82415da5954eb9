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
#include <QNetworkProxy>
#include <QTabWidget>
#include <QTest>

#include <iostream>

using Karvo::PackageManagerCore;

namespace {

// A form as a component script would add it before the target directory.
QWidget *productForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("ProductForm"));
    form->setWindowTitle(QStringLiteral("Product Options"));
    auto *layout = new QFormLayout(form);
    layout->addRow(QStringLiteral("Licence key:"), new QLineEdit(QStringLiteral("XXXX-XXXX-XXXX")));
    layout->addRow(QStringLiteral("Server:"), new QLineEdit(QStringLiteral("https://example.com")));
    return form;
}

bool save(QWidget *window, const QString &path)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    QTest::qWait(100);
    const bool saved = window->grab().save(path);
    std::cout << (saved ? "Saved " : "Cannot save ") << qPrintable(path) << std::endl;
    return saved;
}

// The installer's wizard on a script page with a warning.
bool scriptPage(const QString &directory, bool pageList)
{
    const KarvoTest::WizardCore fixture(QStringLiteral("<WizardShowPageList>%1</WizardShowPageList>")
        .arg(pageList ? QLatin1String("true") : QLatin1String("false")));
    PackageManagerCore *core = fixture.core();
    InstallerGui wizard(core);
    emit core->wizardPageInsertionRequested(productForm(), PackageManagerCore::TargetDirectory);
    emit core->wizardPageWarningInsertionRequested(QStringLiteral("The server cannot be reached."),
        PackageManagerCore::WizardPage(PackageManagerCore::TargetDirectory - 1),
        QStringLiteral("serverWarning"), 0);
    wizard.restart();
    return save(&wizard, directory + (pageList ? QLatin1String("/scriptpage-pagelist.png")
                                               : QLatin1String("/scriptpage.png")));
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
    Karvo::Repository extras(QUrl(QStringLiteral("https://example.com/extras")), false);
    extras.setUsername(QStringLiteral("alice"));
    extras.setPassword(QStringLiteral("secret"));
    settings.setUserRepositories({ extras });

    SettingsDialog dialog(fixture.core());
    dialog.adjustSize();
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    const QStringList names = { QStringLiteral("network"), QStringLiteral("repositories"),
                                QStringLiteral("localcache") };
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        if (!save(&dialog, directory + QLatin1String("/settings-") + names.at(i) + QLatin1String(".png")))
            return false;
    }
    return true;
}

bool aboutDialog(const QString &directory)
{
    const KarvoTest::WizardCore fixture;
    AboutApplicationDialog dialog(fixture.core());
    return save(&dialog, directory + QLatin1String("/about.png"));
}

bool credentialDialogs(const QString &directory)
{
    Karvo::ProxyCredentialsDialog proxy(QNetworkProxy(QNetworkProxy::HttpProxy,
        QStringLiteral("proxy.example.com"), 3128));
    Karvo::ServerAuthenticationDialog server(QStringLiteral("Secure area at example.com"),
        Karvo::FileTaskItem(QStringLiteral("https://example.com/repository/Updates.xml")));
    return save(&proxy, directory + QLatin1String("/proxycredentials.png"))
        && save(&server, directory + QLatin1String("/serverauthentication.png"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Karvo::init();
    if (app.arguments().size() != 2) {
        std::cerr << "Usage: guiscreenshots <directory>" << std::endl;
        return 2;
    }
    const QString directory = app.arguments().at(1);
    if (!QDir().mkpath(directory)) {
        std::cerr << "Cannot create " << qPrintable(directory) << std::endl;
        return 1;
    }
    const bool saved = scriptPage(directory, false) && scriptPage(directory, true)
        && settingsDialog(directory) && aboutDialog(directory) && credentialDialogs(directory);
    return saved ? 0 : 1;
}
