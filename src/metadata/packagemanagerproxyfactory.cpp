/*
 * Chooses the proxy for a network request from the settings and adds the credentials entered
 * during the run. askProxyCredentials() gets a user name and password and files them through
 * setProxyCredentials(); queryProxy() then puts them on matching proxies with applyCredentials().
 * The credentials live in the factory object itself, so a clone starts with a copy of them, and
 * later additions to one do not reach the other.
 */
#include "packagemanagerproxyfactory.h"

#include <common/consolereadscope.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <config/settings.h>
#include <gui/proxycredentialsdialog.h>

#include <QApplication>
#include <QDebug>

#include <algorithm>

namespace Karvo {

namespace {

// Credentials belong to one host and port; host names compare exactly.
auto sameProxy(const QNetworkProxy &proxy)
{
    // The predicate refers to the proxy instead of copying it, so it must not outlive the proxy
    // passed in.
    return [&proxy](const ProxyCredential &credential) {
        return credential.host == proxy.hostName() && credential.port == proxy.port();
    };
}

} // namespace

PackageManagerProxyFactory::PackageManagerProxyFactory(const Settings *settings,
        bool commandLineInstance)
    : m_settings(settings)
    , m_commandLineInstance(commandLineInstance)
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    switch (m_settings->proxyType()) {
    case Settings::SystemProxyType: {
        QList<QNetworkProxy> proxies = systemProxyForQuery(query);
        // The system may offer several proxies, and each is matched with the stored credentials on
        // its own.
        for (QNetworkProxy &proxy : proxies)
            applyCredentials(&proxy);
        return proxies;
    }
    case Settings::NoProxyType:
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    default:
        break;
    }

    // The configured proxies are chosen by URL scheme, so other queries, such as those for plain
    // sockets, get the default proxy.
    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return { QNetworkProxy(QNetworkProxy::DefaultProxy) };

    // A scheme other than the three below leaves this as constructed, which in Qt means the
    // default proxy. Both http and https use the HTTP proxy.
    QNetworkProxy proxy;
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp"))
        proxy = m_settings->ftpProxy();
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = m_settings->httpProxy();
    applyCredentials(&proxy);
    return { proxy };
}

PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    return new PackageManagerProxyFactory(*this);
}

void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy,
    const QString &user, const QString &password)
{
    MessageBoxHandler::addSecret(password);
    // There is one entry per host and port. A second answer for port 8080 replaces the first,
    // while port 3128 on the same host gets an entry of its own.
    const auto it = std::find_if(m_credentials.begin(), m_credentials.end(), sameProxy(proxy));
    if (it == m_credentials.end()) {
        m_credentials.append({ proxy.hostName(), user, password, proxy.port() });
        return;
    }
    it->user = user;
    it->password = password;
}

bool PackageManagerProxyFactory::askProxyCredentials(const QNetworkProxy &proxy)
{
    QString user;
    QString password;
    if (m_commandLineInstance) {
        if (!ConsoleReadScope::questionsCanceled()) {
            qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("The proxy %1:%2 requires "
                "a username and password").arg(proxy.hostName()).arg(proxy.port());
        }
        askForCredentials(&user, &password, tr("Username: "), tr("Password: "));
    } else if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Without a widget application the question counts as rejected.
        ProxyCredentialsDialog dialog(proxy);
        if (dialog.exec() == QDialog::Accepted) {
            user = dialog.userName();
            password = dialog.password();
        }
    }

    // An empty user name stands for every way of not answering: nothing typed, a rejected dialog
    // or no means to show one. An empty password is accepted.
    if (user.isEmpty())
        return false;

    qCDebug(lcInstallerInstallLog) << "Retrying with new credentials ...";
    setProxyCredentials(proxy, user, password);
    return true;
}

void PackageManagerProxyFactory::applyCredentials(QNetworkProxy *proxy) const
{
    const auto it = std::find_if(m_credentials.cbegin(), m_credentials.cend(), sameProxy(*proxy));
    // Without a match the proxy keeps the user and password it came with, such as those from the
    // settings.
    if (it == m_credentials.cend())
        return;
    proxy->setUser(it->user);
    proxy->setPassword(it->password);
}

} // namespace Karvo
