/*
 * Runs a metadata job against a local HTTP server whose catalogue needs a login, and checks how
 * the job asks for it. One test answers a modal dialog, the other feeds the console and expects no
 * widget. In both, the repository is registered and the answer prepared before run(), because the
 * question comes up while run() is working. Afterwards the tests inspect the job's error and what
 * the dialog, settings, server or console recorded.
 */
#include "consoleredirect.h"
#include "httptestserver.h"
#include "metadatajobfixture.h"
#include "modalanswer.h"
#include "testregistry.h"
#include "verboselog.h"

#include <gui/serverauthenticationdialog.h>
#include <metadata/joberror.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using Karvo::Repository;
using KarvoTest::HttpTestServer;
using KarvoTest::MetadataJobFixture;

namespace {

const QByteArray scCatalogue = "<Updates><ApplicationName>{AnyApplication}</ApplicationName></Updates>";

// The tests register the repository as /secure; the catalogue answers one level below it, at
// /secure/Updates.xml.
void serveSecureCatalogue(HttpTestServer &server)
{
    HttpTestServer::Route route;
    route.body = scCatalogue;
    route.user = "alice";
    route.password = "s3cr3t";
    route.realm = "Secure area";
    server.setRoute("/secure/Updates.xml", route);
}

} // namespace

class TstMetadataJobGui : public QObject
{
    Q_OBJECT

private slots:
    void serverAsksInADialog_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("error");
        // Keeps %1 as a placeholder because the server's URL is known only once the test has
        // started it. An empty text goes with error 0.
        QTest::addColumn<QString>("errorText");

        QTest::newRow("accepted") << QStringLiteral("alice") << true << 0 << QString();
        QTest::newRow("canceled") << QStringLiteral("alice") << false
            << int(Karvo::JobError::DownloadFailed) << QStringLiteral("Authentication failed for %1.");
        // Accepting without a user name must end like canceling, even though a password was typed.
        QTest::newRow("accepted without user name") << QString() << true
            << int(Karvo::JobError::DownloadFailed) << QStringLiteral("Authentication failed for %1.");
    }

    void serverAsksInADialog()
    {
        QFETCH(QString, user);
        QFETCH(bool, accept);
        QFETCH(int, error);
        QFETCH(QString, errorText);

        HttpTestServer server;
        serveSecureCatalogue(server);
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ Repository(QUrl(server.url(QStringLiteral("/secure"))), true) });

        QString message;
        QString prefilledUser;
        // Armed before run(), which does not return while the dialog is open. The callback writes
        // to message and prefilledUser by reference, so both are declared first and outlive the
        // timer.
        std::unique_ptr<QTimer> answer(KarvoTest::answerModal<Karvo::ServerAuthenticationDialog>(nullptr,
            [&](Karvo::ServerAuthenticationDialog *dialog) {
                message = dialog->findChild<QLabel *>(QStringLiteral("siteDescription"))->text();
                prefilledUser = dialog->user();
                dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(user);
                dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("s3cr3t"));
                accept ? dialog->accept() : dialog->reject();
            }));
        const KarvoTest::VerboseLog log;
        fixture.run();

        QCOMPARE(message, QStringLiteral("Secure area at 127.0.0.1"));
        QCOMPARE(prefilledUser, QString());
        QCOMPARE(fixture.job().error(), error);
        // An empty text is compared as it is, since arg() without a placeholder in the string logs
        // a warning.
        QCOMPARE(fixture.job().errorString(), errorText.isEmpty() ? errorText
                                                                   : errorText.arg(server.url(QStringLiteral("/secure"))));
        QVERIFY(!log.mentions(QStringLiteral("s3cr3t")));
        if (error != 0)
            return;
        QCOMPARE(server.requests().last().headers.value("authorization"),
                 "Basic " + QByteArray("alice:s3cr3t").toBase64());
        // The repository was set without a login. A count of 1 shows that the entry with the login
        // replaced it instead of joining it in the set.
        const QSet<Repository> defaults = fixture.settings().defaultRepositories();
        QCOMPARE(defaults.count(), 1);
        QCOMPARE(defaults.cbegin()->username(), QStringLiteral("alice"));
        QCOMPARE(defaults.cbegin()->password(), QStringLiteral("s3cr3t"));
    }

    // A command-line run in a widget application still asks on the console.
    void consoleRunCreatesNoWidget()
    {
        HttpTestServer server;
        serveSecureCatalogue(server);
        MetadataJobFixture fixture(Karvo::BinaryContent::InstallerMarker, true);
        fixture.settings().setDefaultRepositories({ Repository(QUrl(server.url(QStringLiteral("/secure"))), true) });

        const qsizetype widgets = QApplication::topLevelWidgets().count();
        bool dialogShown = false;
        // If a dialog does appear, it is rejected so that the run can end, and the flag then fails
        // the test.
        std::unique_ptr<QTimer> watch(KarvoTest::answerModal<QDialog>(nullptr, [&](QDialog *dialog) {
            dialogShown = true;
            dialog->reject();
        }));
        // One line answers both prompts, with a space between user name and password.
        const KarvoTest::ConsoleRedirect console("alice s3cr3t\n");
        fixture.run();

        QCOMPARE(fixture.job().error(), 0);
        QVERIFY(!dialogShown);
        QVERIFY(console.output().contains(QStringLiteral("Username: ")));
        QCOMPARE(QApplication::topLevelWidgets().count(), widgets);
    }
};

KARVO_TEST(TstMetadataJobGui)
#include "tst_metadatajob_gui.moc"
