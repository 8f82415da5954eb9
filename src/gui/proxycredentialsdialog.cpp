/*
 * Prompts for the credentials of one proxy, starting from those it already holds; the proxy passed
 * in is never changed, so the caller reads the edited values back through the getters.
 */
#include "proxycredentialsdialog.h"
#include "ui_proxycredentialsdialog.h"

#include <QNetworkProxy>

namespace Karvo {

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_ProxyCredentialsDialog)
{
    setWindowTitle(tr("Proxy Credentials"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    ui->setupUi(this);
    setUserName(proxy.user());
    setPassword(proxy.password());

    // Host "gate" and port 8080 give "gate:8080", which replaces the lowest numbered place marker
    // in the form's own text, so that text has to contain one.
    const QString proxyName = QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
    ui->infotext->setText(ui->infotext->text().arg(proxyName));
}

ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

QString ProxyCredentialsDialog::userName() const
{
    return ui->usernameLineEdit->text();
}

void ProxyCredentialsDialog::setUserName(const QString &userName)
{
    ui->usernameLineEdit->setText(userName);
}

QString ProxyCredentialsDialog::password() const
{
    return ui->passwordLineEdit->text();
}

void ProxyCredentialsDialog::setPassword(const QString &password)
{
    ui->passwordLineEdit->setText(password);
}

} // namespace Karvo
