// Asking for a server's credentials on the console or in a dialog.
#include "servercredentials.h"

#include <common/consolereadscope.h>
#include <common/globals.h>
#include <gui/serverauthenticationdialog.h>

#include <QApplication>

namespace Karvo {

bool askForServerCredentials(bool commandLineInstance, const QString &message,
                             const FileTaskItem &item, QString *user, QString *password)
{
    if (commandLineInstance) {
        // Canceled questions silence only the notice; the call below is made either way, and its
        // empty user name then tells that nobody answered.
        if (!ConsoleReadScope::questionsCanceled()) {
            qCDebug(lcInstallerInstallLog) << "Server Requires Authentication";
            qCDebug(lcInstallerInstallLog) << "You need to supply a username and password to "
                                              "access this site.";
        }
        askForCredentials(user, password, QCoreApplication::translate("Karvo", "Username: "),
                          QCoreApplication::translate("Karvo", "Password: "));
        return !user->isEmpty();
    }
    // The cast gives null for a console-only application object, where a dialog cannot be shown.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    ServerAuthenticationDialog dialog(message, item);
    // A rejected dialog leaves both output strings as they were.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *user = dialog.user();
    *password = dialog.password();
    return true;
}

QString authenticationFailed(const QString &askedBy)
{
    return QCoreApplication::translate("Karvo", "Authentication failed for %1.").arg(askedBy);
}

QString proxyName(const QNetworkProxy &proxy)
{
    // For port 3128 on localhost this gives "the proxy localhost:3128", which
    // authenticationFailed() turns into "Authentication failed for the proxy localhost:3128."
    return QCoreApplication::translate("Karvo", "the proxy %1:%2").arg(proxy.hostName()).arg(proxy.port());
}

} // namespace Karvo
