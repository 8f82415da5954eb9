/*
 * Drives the credentials question of a TestRepository job through the real dialog, against a
 * server that wants a user and a password. waitForFinished returns only when the job has ended, so
 * the dialog is answered by a timer that is set up before the job starts. One test checks what the
 * dialog shows and which credentials the repository holds afterwards, the other how often the
 * question may come.
 */
#include "httptestserver.h"
#include "metadatajobfixture.h"
#include "modalanswer.h"
#include "testregistry.h"

#include <gui/serverauthenticationdialog.h>
#include <metadata/joberror.h>
#include <metadata/servercredentials.h>
#include <metadata/testrepository.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using Karvo::Repository;
using KarvoTest::HttpTestServer;

namespace {

// A catalogue that the server gives alice with her password only.
void serveGuardedCatalogue(HttpTestServer &server)
{
    HttpTestServer::Route route;
    route.body = "<Updates/>";
    route.user = "alice";
    route.password = "s3cr3t";
    server.setRoute("/repo/Updates.xml", route);
}

} // namespace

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
        serveGuardedCatalogue(server);
        KarvoTest::MetadataJobFixture fixture;
        Repository repository(QUrl(server.url(QStringLiteral("/repo"))), false);
        // Credentials that the server refuses: they make the dialog appear and should stand in its
        // fields.
        repository.setUsername(QStringLiteral("old"));
        repository.setPassword(QStringLiteral("tried"));

        QString prefilled;
        std::unique_ptr<QTimer> answer(KarvoTest::answerModal<Karvo::ServerAuthenticationDialog>(nullptr,
            [&](Karvo::ServerAuthenticationDialog *dialog) {
                // Read before the fields are overwritten, and copied out because the dialog is not
                // at hand when the comparison is made.
                prefilled = dialog->user() + QLatin1Char(':') + dialog->password();
                // The fields are filled in before a rejection too, so that row also shows that
                // typed text is dropped when the dialog is rejected.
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
        // A rejected dialog leaves the repository with the credentials it came with.
        QCOMPARE(test.repository().username(), accept ? QStringLiteral("alice") : QStringLiteral("old"));
        QCOMPARE(test.repository().password(), accept ? QStringLiteral("s3cr3t") : QStringLiteral("tried"));
    }

    void credentialsQuestionBounded_data()
    {
        QTest::addColumn<int>("wrongAnswers");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("questions");

        const int bound = Karvo::MaxCredentialsQuestions;
        // With a bound of 3, say, the answers to the first two questions are wrong and the third
        // is right, which is still in time. The 1000 of the next row is never reached, so there
        // every answer is wrong.
        QTest::newRow("right at the last question") << bound - 1 << 0 << QString() << bound;
        QTest::newRow("wrong without end") << 1000 << int(Karvo::JobError::DownloadFailed)
                                           << QStringLiteral("Authentication failed for %1.") << bound;
    }

    // A server that refuses every answer but the right one: the dialog asks
    // at most the bound's number of times, then the test fails.
    void credentialsQuestionBounded()
    {
        QFETCH(int, wrongAnswers);
        QFETCH(int, questions);

        HttpTestServer server;
        serveGuardedCatalogue(server);
        KarvoTest::MetadataJobFixture fixture;

        int asked = 0;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&] {
            // The timer repeats every 10 ms and does nothing on ticks without an open dialog, so
            // one timer answers all questions of both runs.
            auto *dialog = qobject_cast<Karvo::ServerAuthenticationDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Compares before it counts: with wrongAnswers at 2, the third answer is the right one
            // and asked ends at 3.
            const bool right = asked++ == wrongAnswers;
            dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("alice"));
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))
                ->setText(right ? QStringLiteral("s3cr3t") : QStringLiteral("wrong"));
            dialog->accept();
        });
        answer.start();
        Karvo::TestRepository test(fixture.core());
        test.setRepository(Repository(QUrl(server.url(QStringLiteral("/repo"))), false));
        test.start();
        test.waitForFinished();

        QTEST(test.error(), "error");
        QFETCH(QString, errorText);
        // The empty text is passed on as it is, since QString::arg warns when there is no
        // placeholder to fill.
        QCOMPARE(test.errorString(), errorText.isEmpty() ? errorText : errorText.arg(server.url(QStringLiteral("/repo"))));
        QCOMPARE(asked, questions);

        // A new test asks anew: its first answer is the right one.
        asked = wrongAnswers;
        // The same job object runs again while the timer goes on answering. In the row that used
        // up all questions, a count carried over from the first run would make this one fail.
        test.start();
        test.waitForFinished();
        QCOMPARE(test.error(), 0);
    }
};

KARVO_TEST(TstTestRepositoryGui)
#include "tst_testrepository_gui.moc"
