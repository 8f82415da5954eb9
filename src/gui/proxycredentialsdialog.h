#ifndef KARVO_PROXYCREDENTIALSDIALOG_H
#define KARVO_PROXYCREDENTIALSDIALOG_H

#include <QDialog>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Karvo {

class Ui_ProxyCredentialsDialog;

// Asks for the user name and password of a proxy that refused a download.
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);
    ~ProxyCredentialsDialog() override;

    QString userName() const;
    void setUserName(const QString &userName);

    QString password() const;
    void setPassword(const QString &password);

private:
    std::unique_ptr<Ui_ProxyCredentialsDialog> const ui;
};

} // namespace Karvo

#endif // KARVO_PROXYCREDENTIALSDIALOG_H
