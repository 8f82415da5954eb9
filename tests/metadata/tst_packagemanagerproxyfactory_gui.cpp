/*
 * Checks the modal dialog that askProxyCredentials() opens for a proxy that needs a login. A timer
 * callback fills in and closes the dialog, then the test compares the returned flag and the
 * credentials the factory now attaches.
 */
#include "testregistry.h"

#include <gui/proxycredentialsdialog.h>

#include "manualproxyfixture.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

class TstPackageManagerProxyFactoryGui : public QObject
{
    Q_OBJECT

private slots:
    void askInADialog_data()
    {
        QTest::addColumn<QString>("typedUser");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("stored");

        QTest::newRow("accepted") << QStringLiteral("alice") << true << true;
        // An empty user name stores nothing, even if the dialog is accepted with a password.
        QTest::newRow("accepted without user name") << QString() << true << false;
        QTest::newRow("rejected") << QStringLiteral("alice") << false << false;
    }

    void askInADialog()
    {
        QFETCH(QString, typedUser);
        QFETCH(bool, accept);
        QFETCH(bool, stored);

        ManualProxyFixture fixture(false);
        QString shownProxy;
        // Queued before the call below, which blocks until the dialog closes. The callback runs
        // inside the dialog's own event loop, when it is the active modal widget.
        QTimer::singleShot(0, this, [&] {
            auto dialog = qobject_cast<Karvo::ProxyCredentialsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            shownProxy = dialog->findChild<QLabel *>(QStringLiteral("infotext"))->text();
            dialog->setUserName(typedUser);
            dialog->setPassword(QStringLiteral("secret"));
            accept ? dialog->accept() : dialog->reject();
        });
        QCOMPARE(fixture.factory.askProxyCredentials(fixture.proxy), stored);
        QCOMPARE(shownProxy, QStringLiteral("The proxy proxy.example:3128 requires a username and password."));

        // Unless stored, the typed password must be dropped too.
        QCOMPARE(fixture.httpProxy().user(), stored ? typedUser : QString());
        QCOMPARE(fixture.httpProxy().password(), stored ? QStringLiteral("secret") : QString());
    }
};

KARVO_TEST(TstPackageManagerProxyFactoryGui)
#include "tst_packagemanagerproxyfactory_gui.moc"
