#ifndef KARVO_SERVERCREDENTIALS_H
#define KARVO_SERVERCREDENTIALS_H

#include <QNetworkProxy>
#include <QString>

namespace Karvo {

class FileTaskItem;

// Questions for credentials in one fetch or test of repositories; a server
// or proxy that asks once more fails it with authenticationFailed().
constexpr int MaxCredentialsQuestions = 3;

// "Authentication failed for <what asked>.": what asked is the proxy, or the
// repository (else the file) that the server serves.
QString authenticationFailed(const QString &askedBy);
// A proxy as that text names it.
QString proxyName(const QNetworkProxy &proxy);

// Asks for the user name and password that a server wants for the download
// of item: on the console in a command-line instance, else in a dialog when
// there is a widget application. False when nobody answered: an empty user
// name on the console, a rejected dialog, or no way to ask.
bool askForServerCredentials(bool commandLineInstance, const QString &message,
                             const FileTaskItem &item, QString *user, QString *password);

} // namespace Karvo

#endif // KARVO_SERVERCREDENTIALS_H
