#ifndef KARVO_SERVERAUTHENTICATIONDIALOG_H
#define KARVO_SERVERAUTHENTICATIONDIALOG_H

#include <QDialog>

#include <memory>

namespace Karvo {

class FileTaskItem;
class Ui_ServerAuthenticationDialog;

// Asks for the user name and password of a server that refused a download.
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT

public:
    ServerAuthenticationDialog(const QString &message, const FileTaskItem &item);
    ~ServerAuthenticationDialog() override;

    QString user() const;
    QString password() const;

private:
    std::unique_ptr<Ui_ServerAuthenticationDialog> const ui;
};

} // namespace Karvo

#endif // KARVO_SERVERAUTHENTICATIONDIALOG_H
