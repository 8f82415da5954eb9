#include "httptestserver.h"
#include "metadatajobfixture.h"
#include "modalanswer.h"
#include "testregistry.h"

#include <gui/serverauthenticationdialog.h>
#include <metadata/joberror.h>
#include <metadata/testrepository.h>

#include <QLineEdit>
#include <QTest>

using Karvo::Repository;
using KarvoTest::HttpTestServer;

class TstTestRepositoryGui : public QObject
{
    Q_OBJECT

private slots:
    void serverAsksInADialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("accepted") << true << 0 << QString();
        QTest::newRow("rejected") << false << int(Karvo::JobError::Canceled)
                                  << QStringLiteral("Download canceled.");
    }

    void serverAsksInADialog()
    {
        QFETCH(bool, accept);

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = "<Updates/>";
        route.user = "alice";
        route.password = "s3cr3t";
        server.setRoute("/repo/Updates.xml", route);
        KarvoTest::MetadataJobFixture fixture;
        Repository repository(QUrl(server.url(QStringLiteral("/repo"))), false);
        repository.setUsername(QStringLiteral("old"));
        repository.setPassword(QStringLiteral("tried"));

        QString prefilled;
        std::unique_ptr<QTimer> answer(KarvoTest::answerModal<Karvo::ServerAuthenticationDialog>(nullptr,
            [&](Karvo::ServerAuthenticationDialog *dialog) {
                prefilled = dialog->user() + QLatin1Char(':') + dialog->password();
                dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("alice"));
                dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("s3cr3t"));
                accept ? dialog->accept() : dialog->reject();
            }));
        Karvo::TestRepository test(fixture.core());
        test.setRepository(repository);
        test.start();
        test.waitForFinished();

        QCOMPARE(prefilled, QStringLiteral("old:tried"));
        QTEST(test.error(), "error");
        QTEST(test.errorString(), "errorText");
        QCOMPARE(test.repository().username(), accept ? QStringLiteral("alice") : QStringLiteral("old"));
        QCOMPARE(test.repository().password(), accept ? QStringLiteral("s3cr3t") : QStringLiteral("tried"));
    }
};

KARVO_TEST(TstTestRepositoryGui)
#include "tst_testrepository_gui.moc"
