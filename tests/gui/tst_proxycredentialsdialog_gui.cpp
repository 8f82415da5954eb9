/*
 * Checks that the proxy dialog names host and port in its sentence, offers the stored login and
 * reports which button closed it. The tests build the dialog from a QNetworkProxy and look at it
 * through its accessors and named children. One installs a translator around the construction to
 * check that the proxy is filled into the translated sentence.
 */
#include "testregistry.h"

#include <gui/proxycredentialsdialog.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

namespace {

// Translates the dialog's sentence; its place holder moves.
class GermanTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
        int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (qstrcmp(context, "Karvo::ProxyCredentialsDialog") == 0
                && qstrcmp(sourceText, "The proxy %1 requires a username and password.") == 0) {
            return QStringLiteral("Der Proxy %1 verlangt Benutzername und Passwort.");
        }
        // A null string means no translation, so Qt goes on to other translators and finally to
        // the source text.
        return QString();
    }

    // No translation file is loaded, so the base class would report the translator as empty
    // although translate() has an answer.
    bool isEmpty() const override { return false; }
};

} // namespace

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

    void translatedSentenceKeepsTheProxy()
    {
        GermanTranslator translator;
        // The translator is present only while the dialog is built, so the sentence has to be
        // translated and filled in by the constructor. Host and port 8080 then give
        // proxy.example:8080 in the middle of the German text.
        QCoreApplication::installTranslator(&translator);
        Karvo::ProxyCredentialsDialog dialog(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("proxy.example"), 8080));
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("infotext"))->text(),
            QStringLiteral("Der Proxy proxy.example:8080 verlangt Benutzername und Passwort."));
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
        // exec() blocks, so the input is queued beforehand and runs inside the dialog's own event
        // loop, where the click ends it. With the dialog as context, the callback is dropped if
        // the dialog goes first.
        QTimer::singleShot(0, &dialog, [&dialog, button] {
            dialog.findChild<QLineEdit *>(QStringLiteral("usernameLineEdit"))->setText(QStringLiteral("bob"));
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::StandardButton(button))->click();
        });
        QTEST(dialog.exec(), "result");
        // The typed name can be read after either button, so Cancel does not bring back the stored
        // one and callers have to look at the result.
        QCOMPARE(dialog.userName(), QStringLiteral("bob"));
    }
};

KARVO_TEST(TstProxyCredentialsDialog)
#include "tst_proxycredentialsdialog_gui.moc"
