/*
 * Prompts for the credentials of a server, prefilled from the authenticator stored in the file
 * task; the caller reads the answer through user() and password().
 */
#include "serverauthenticationdialog.h"
#include "ui_serverauthenticationdialog.h"

#include <metadata/filetaskitem.h>

namespace Karvo {

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &message,
        const FileTaskItem &item)
    : ui(new Ui_ServerAuthenticationDialog)
{
    ui->setupUi(this);
    // The realm in the message comes from the server.
    ui->siteDescription->setTextFormat(Qt::PlainText);
    ui->siteDescription->setText(message);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // If the item holds no authenticator, value() yields a default one and both fields start out
    // empty.
    const auto authenticator = item.value(TaskRole::Authenticator).value<QAuthenticator>();
    ui->userEdit->setText(authenticator.user());
    ui->passwordEdit->setText(authenticator.password());
}

ServerAuthenticationDialog::~ServerAuthenticationDialog() = default;

QString ServerAuthenticationDialog::user() const
{
    return ui->userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return ui->passwordEdit->text();
}

} // namespace Karvo
