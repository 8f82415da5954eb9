#include "testregistry.h"

#include <gui/proxycredentialsdialog.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TstProxyCredentialsDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsTheProxyAndItsStoredLogin()
    {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128,
            QStringLiteral("alice"), QStringLiteral("secret"));
        Karvo::ProxyCredentialsDialog dialog(proxy);

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Credentials"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("infotext"))->text(),
            QStringLiteral("The proxy proxy.example:3128 requires a username and password."));
        QCOMPARE(dialog.userName(), QStringLiteral("alice"));
        QCOMPARE(dialog.password(), QStringLiteral("secret"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->echoMode(),
            QLineEdit::Password);
    }

    void buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");

        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void buttons()
    {
        QFETCH(int, button);

        Karvo::ProxyCredentialsDialog dialog(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("proxy.example"), 3128));
        QTimer::singleShot(0, &dialog, [&dialog, button] {
            dialog.findChild<QLineEdit *>(QStringLiteral("usernameLineEdit"))->setText(QStringLiteral("bob"));
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::StandardButton(button))->click();
        });
        QTEST(dialog.exec(), "result");
        QCOMPARE(dialog.userName(), QStringLiteral("bob"));
    }
};

KARVO_TEST(TstProxyCredentialsDialog)
#include "tst_proxycredentialsdialog_gui.moc"
