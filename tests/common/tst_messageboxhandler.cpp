/*
 * Checks how message boxes get their answer in a console application and what of a question
 * reaches the log. Most tests set a default action or an automatic answer on the MessageBoxHandler
 * singleton, ask a question in this process and compare the answer. What is logged is either
 * announced to QtTest beforehand or collected in a shared list by a temporary message handler.
 * Questions that involve a real console run in the probe process, on a pseudo terminal or with
 * redirected output, and are judged by the lines the probe prints.
 */
#include "consoleprobe.h"
#include "pseudoterminal.h"
#include "testregistry.h"
#include "userinfocases.h"

#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <common/repository.h>
#include <config/settings.h>
#include <metadata/packagemanagerproxyfactory.h>

#include <QDataStream>
#include <QNetworkProxy>

#include <QPointer>
#include <QTest>

using Karvo::MessageBoxHandler;

// Lets the data tables use the enum as a column type; the macro has to stand at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)

namespace {

// Shared by the whole file because a Qt message handler is a plain function without an object. The
// list keeps its content when a capture ends, so tests can read it afterwards.
QStringList sCaptured;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    sCaptured.append(message);
}

// Collects the log messages of a scope.
class MessageCapture
{
public:
    // Emptying the list at the start and not at the end drops the messages of an earlier capture
    // while those of this one survive the scope.
    MessageCapture() : m_previous(qInstallMessageHandler(captureMessage)) { sCaptured.clear(); }
    // Tests close the scope before they check the list, so the former handler is back in place by
    // then.
    ~MessageCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

QString uniqueIdentifier()
{
    // Counts up over the whole run, so an automatic answer set for one data row cannot apply to a
    // question of another.
    static int count = 0;
    return QStringLiteral("test.box.%1").arg(++count);
}

} // namespace

class TstMessageBoxHandler : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each data row, also after a failed one. The singleton outlives the
    // tests, so without it an AcceptAll would carry over to the next.
    void cleanup()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask);
    }

    void decision_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("answer");

        // RejectAll takes the most rejecting button among those offered: No here, Cancel before
        // Retry and Ignore, and even Ok when there is nothing else.
        QTest::newRow("reject yes/no") << MessageBoxHandler::RejectAll
            << int(QMessageBox::Yes | QMessageBox::No) << 0 << int(QMessageBox::No);
        QTest::newRow("reject retry/ignore/cancel") << MessageBoxHandler::RejectAll
            << int(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel) << 0
            << int(QMessageBox::Cancel);
        QTest::newRow("reject ok only") << MessageBoxHandler::RejectAll
            << int(QMessageBox::Ok) << 0 << int(QMessageBox::Ok);
        QTest::newRow("reject to-all") << MessageBoxHandler::RejectAll
            << int(QMessageBox::YesToAll | QMessageBox::NoToAll) << 0 << int(QMessageBox::NoToAll);
        QTest::newRow("accept yes/no/cancel") << MessageBoxHandler::AcceptAll
            << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << 0
            << int(QMessageBox::Yes);
        // The default button Abort is passed on purpose: AcceptAll has to ignore it and take
        // Ignore.
        QTest::newRow("accept abort/ignore") << MessageBoxHandler::AcceptAll
            << int(QMessageBox::Abort | QMessageBox::Ignore) << int(QMessageBox::Abort)
            << int(QMessageBox::Ignore);
        QTest::newRow("accept nothing offered") << MessageBoxHandler::AcceptAll
            << int(QMessageBox::NoButton) << 0 << int(QMessageBox::NoButton);
        // A question in the GUI test with this action, these buttons and this default expects Yes,
        // so rows cannot be copied between the two tables.
        QTest::newRow("default button") << MessageBoxHandler::UseDefaultButton
            << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No)
            << int(QMessageBox::No);
        // Without a default button this action has nothing to take, and the result is NoButton
        // although Yes and No are offered.
        QTest::newRow("no default button") << MessageBoxHandler::UseDefaultButton
            << int(QMessageBox::Yes | QMessageBox::No) << 0 << int(QMessageBox::NoButton);
    }

    // Console application: the answer is taken, and logged, without asking.
    void decision()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, answer);

        MessageBoxHandler::instance()->setDefaultAction(action);
        const QString name = Karvo::enumToString(QMessageBox::staticMetaObject, "StandardButton", answer);
        // Has to be announced before the call. QtTest fails the test if the message does not
        // arrive, so this checks the log as well as keeping the output quiet.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Answer: \"%1\"").arg(name)));
        QCOMPARE(int(MessageBoxHandler::warning(nullptr, uniqueIdentifier(), QStringLiteral("Title"),
            QStringLiteral("Text"), QMessageBox::StandardButtons(buttons),
            QMessageBox::StandardButton(defaultButton))), answer);
    }

    void automaticAnswer_data()
    {
        QTest::addColumn<int>("automatic");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("logged");

        // The %1 is filled with the identifier in the test, as each row gets a fresh one. The text
        // has to match the log to the letter, spacing included.
        QTest::newRow("offered") << int(QMessageBox::Yes) << int(QMessageBox::Yes | QMessageBox::No)
            << int(QMessageBox::Yes) << "Automatic answer for \"%1\": \"Yes\"";
        // Yes is set but only Ok is offered, so the answer falls back to the default button of the
        // call.
        QTest::newRow("not offered") << int(QMessageBox::Yes) << int(QMessageBox::Ok)
            << int(QMessageBox::Ok)
            << "Invalid answer \"Yes\"for \"%1\". Using default value \"Ok\" instead.";
    }

    // An automatic answer wins over the default action.
    void automaticAnswer()
    {
        QFETCH(int, automatic);
        QFETCH(int, buttons);
        QFETCH(int, answer);
        QFETCH(QString, logged);

        MessageBoxHandler *handler = MessageBoxHandler::instance();
        // RejectAll would answer No to Yes and No, so a Yes in the first row can only come from
        // the automatic answer.
        handler->setDefaultAction(MessageBoxHandler::RejectAll);
        const QString identifier = uniqueIdentifier();
        // The second call has to replace this Cancel; if it stayed, the logged answer would name
        // Cancel instead of Yes.
        handler->setAutomaticAnswer(identifier, QMessageBox::Cancel);
        handler->setAutomaticAnswer(identifier, QMessageBox::StandardButton(automatic));

        QTest::ignoreMessage(QtDebugMsg, qPrintable(logged.arg(identifier)));
        QCOMPARE(int(MessageBoxHandler::question(nullptr, identifier, QStringLiteral("Title"),
            QStringLiteral("Text"), QMessageBox::StandardButtons(buttons), QMessageBox::Ok)), answer);
    }

    void availableAnswerOptions_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("options");

        // With no button or a single one there is nothing to choose, and the list of options is
        // empty.
        QTest::newRow("none") << int(QMessageBox::NoButton) << "";
        QTest::newRow("one") << int(QMessageBox::Ok) << "";
        QTest::newRow("yes/no") << int(QMessageBox::Yes | QMessageBox::No) << "Yes|No";
        // Several names in QMessageBox share a value, FirstButton with Ok or YesAll with YesToAll,
        // for example; each button may appear once, under its usual name.
        QTest::newRow("no aliases") << int(QMessageBox::Ok | QMessageBox::Cancel) << "Ok|Cancel";
        QTest::newRow("to-all") << int(QMessageBox::YesToAll | QMessageBox::NoToAll)
                                << "YesToAll|NoToAll";
        // In these rows the names follow the flag values upwards: Retry is 0x00080000, Ignore
        // 0x00100000 and Cancel 0x00400000.
        QTest::newRow("three") << int(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)
                               << "Retry|Ignore|Cancel";
    }

    void availableAnswerOptions()
    {
        QFETCH(int, buttons);
        QFETCH(QString, options);
        QCOMPARE(MessageBoxHandler::instance()->availableAnswerOptions(
            QMessageBox::StandardButtons(buttons)), options);
    }

    void askEmptiesButtonOrder()
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::AcceptAll);
        // Setting the same action a second time must not disturb the choice: the reply is still
        // Yes.
        handler->setDefaultAction(MessageBoxHandler::AcceptAll);
        QCOMPARE(handler->autoReply(QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
        handler->setDefaultAction(MessageBoxHandler::Ask);
        // NoButton is how autoReply() says that it has no answer. Were the order of AcceptAll
        // still in place, this would be Yes.
        QCOMPARE(handler->autoReply(QMessageBox::Yes | QMessageBox::No), QMessageBox::NoButton);
    }

    // The application object owns the handler; once it is gone a new one
    // serves.
    void newHandlerAfterDeletion()
    {
        QPointer<MessageBoxHandler> first = MessageBoxHandler::instance();
        // Later tests work with the successor of this object, so no test may keep the handler's
        // pointer beyond its own function.
        delete first.data();
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        QVERIFY(handler);
        handler->setDefaultAction(MessageBoxHandler::AcceptAll);
        QCOMPARE(handler->autoReply(QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
        // With the application as its parent the new handler is deleted along with it, as the
        // first one would have been.
        QCOMPARE(handler->parent(), QCoreApplication::instance());
    }

    void invokableByName_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");

        // -1 marks a call without the buttons argument, which then uses the default buttons of the
        // method. AcceptAll picks Yes from those of a question and Ok from those of a critical
        // box.
        QTest::newRow("question, buttons left out") << QByteArray("question") << -1
                                                    << int(QMessageBox::Yes);
        QTest::newRow("critical, buttons left out") << QByteArray("critical") << -1
                                                    << int(QMessageBox::Ok);
        QTest::newRow("warning with buttons") << QByteArray("warning")
            << int(QMessageBox::Retry | QMessageBox::Cancel) << int(QMessageBox::Retry);
        QTest::newRow("information with buttons") << QByteArray("information")
            << int(QMessageBox::Ok | QMessageBox::Help) << int(QMessageBox::Ok);
    }

    // Scripts call the boxes by name with the buttons as integers.
    void invokableByName()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, buttons);
        QFETCH(int, answer);

        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::AcceptAll);
        // No button has the value -1, so a call that never writes its result cannot pass for an
        // answer.
        int result = -1;
        const QString identifier = uniqueIdentifier();
        const QString title = QStringLiteral("Title");
        const QString text = QStringLiteral("Text");
        if (buttons < 0) {
            // invokeMethod() looks the method up at run time by name and argument types, and
            // returns false if none fits. So the check covers the signature with three arguments
            // and an int as return value, which the compiler would not notice missing.
            QVERIFY(QMetaObject::invokeMethod(handler, method.constData(), Q_RETURN_ARG(int, result),
                Q_ARG(QString, identifier), Q_ARG(QString, title), Q_ARG(QString, text)));
        } else {
            // Here the buttons have to be accepted as a plain int, not as the flags type of
            // QMessageBox.
            QVERIFY(QMetaObject::invokeMethod(handler, method.constData(), Q_RETURN_ARG(int, result),
                Q_ARG(QString, identifier), Q_ARG(QString, title), Q_ARG(QString, text),
                Q_ARG(int, buttons)));
        }
        QCOMPARE(result, answer);
    }

    void secretsNeverLogged()
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setDefaultAction(MessageBoxHandler::RejectAll);
        // A registered secret is masked wherever it occurs in a logged text; user info in URLs is
        // masked without being registered.
        handler->addSecret(QStringLiteral("{0c1d-key}"));
        {
            const MessageCapture capture;
            MessageBoxHandler::critical(nullptr, QStringLiteral("AuthorizationError"),
                QStringLiteral("Cannot get authorization."),
                QStringLiteral("Run\n\n/opt/tolvane --start-server PRODUCTION,sock,{0c1d-key}\n\n"
                               "or fetch https://alice:pw@example.com/repo and ftp://bob@host/x"),
                QMessageBox::Abort | QMessageBox::Ok, QMessageBox::Ok);
        }
        // Without this the checks for missing text below would also pass if nothing had been
        // logged at all.
        QVERIFY(!sCaptured.isEmpty());
        const QString logged = sCaptured.join(QLatin1Char('\n'));
        QVERIFY2(!logged.contains(QLatin1String("{0c1d-key}")), qPrintable(logged));
        QVERIFY2(!logged.contains(QLatin1String("alice")), qPrintable(logged));
        QVERIFY2(!logged.contains(QLatin1String("bob")), qPrintable(logged));
        // Only the key is replaced; the rest of the command stays readable in the log.
        QVERIFY2(logged.contains(QLatin1String("PRODUCTION,sock,******")), qPrintable(logged));
        // User name and password together become one mask, while scheme, host and path stay.
        QVERIFY2(logged.contains(QLatin1String("https://******@example.com/repo")), qPrintable(logged));
    }

    void userInfoNeverLogged_data()
    {
        addUserInfoCases();
    }

    void userInfoNeverLogged()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);

        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
        {
            const MessageCapture capture;
            MessageBoxHandler::warning(nullptr, uniqueIdentifier(), QStringLiteral("Title"), text);
        }
        const QString logged = sCaptured.join(QLatin1Char('\n'));
        for (const QString &secret : std::as_const(secrets))
            QVERIFY2(!logged.contains(secret), qPrintable(logged));
        // No secrets in a row means that the text holds nothing to hide and has to be logged
        // unchanged, so masking too much fails as well. Otherwise the mask has to stand where the
        // user info was.
        if (secrets.isEmpty())
            QVERIFY2(logged.contains(text), qPrintable(logged));
        else
            QVERIFY2(logged.contains(QLatin1String("://******@")), qPrintable(logged));
    }

    // Every password the run learns is masked in logged questions from
    // then on.
    void learntPasswordsNeverLogged_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("password");

        // Each row has a password of its own. A learnt password stays masked from then on, so a
        // repeated one would pass thanks to the earlier row, even if its own source registered
        // nothing.
        QTest::newRow("repository") << "repository" << "rep0-secret";
        QTest::newRow("repository URL") << "repository URL" << "rep1-secret";
        QTest::newRow("repository from user input") << "user input" << "rep2-secret";
        QTest::newRow("stored repository") << "stream" << "rep3-secret";
        QTest::newRow("proxy setting") << "proxy setting" << "proxy0-secret";
        QTest::newRow("proxy credentials") << "proxy credentials" << "proxy1-secret";
    }

    void learntPasswordsNeverLogged()
    {
        QFETCH(QString, source);
        QFETCH(QString, password);

        Karvo::Settings settings;
        QUrl url(QStringLiteral("https://example.com/repo"));
        if (source == QLatin1String("repository")) {
            // The repository is gone at the end of this statement; the password has to stay masked
            // without it.
            Karvo::Repository().setPassword(password);
        } else if (source == QLatin1String("repository URL")) {
            // The password is only part of the URL here, so it has to be taken from the user info
            // and not from a setter of its own.
            url.setUserInfo(QStringLiteral("anna:") + password);
            Karvo::Repository().setUrl(url);
        } else if (source == QLatin1String("user input")) {
            Karvo::Repository::fromUserInput(QStringLiteral("https://anna:%1@example.com/").arg(password));
        } else if (source == QLatin1String("stream")) {
            // The record as a maintenance tool's data file holds it.
            QByteArray bytes;
            {
                // Types and order have to be those the repository's stream operator reads, since a
                // data stream carries no field names: one field too many or of another type shifts
                // all that follow. The password is written as Base64 of its UTF-8 bytes, but the
                // plain form is what has to be masked later.
                QDataStream out(&bytes, QIODevice::WriteOnly);
                out << url.toEncoded().toBase64() << false << true << QByteArray("YW5uYQ==")
                    << password.toUtf8().toBase64() << QByteArray() << QByteArray() << QByteArray()
                    << false;
            }
            QDataStream in(bytes);
            Karvo::Repository read;
            in >> read;
        } else if (source == QLatin1String("proxy setting")) {
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128,
                QStringLiteral("anna"), password));
        } else {
            // Also reached by any source name not tested above, so a new row needs its own branch
            // before this one. The proxy is built without credentials; they come as separate
            // arguments.
            Karvo::PackageManagerProxyFactory(&settings, true).setProxyCredentials(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128),
                QStringLiteral("anna"), password);
        }

        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
        {
            // The capture starts after the password was learnt, so the list holds what the
            // question logs and not what the learning step may print.
            const MessageCapture capture;
            MessageBoxHandler::warning(nullptr, uniqueIdentifier(), QStringLiteral("Title"),
                QStringLiteral("The password %1 was refused.").arg(password));
        }
        const QString logged = sCaptured.join(QLatin1Char('\n'));
        QVERIFY2(!logged.contains(password), qPrintable(logged));
        // The full sentence shows that the question was logged and that nothing but the password
        // was replaced.
        QVERIFY2(logged.contains(QLatin1String("The password ****** was refused.")), qPrintable(logged));
    }

    void consoleAnswer_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<QByteArrayList>("input");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("retries");

        const int yesNo = QMessageBox::Yes | QMessageBox::No;
        const int retryIgnoreCancel = QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel;
        const int no = QMessageBox::No;
        // An empty entry ends the input.
        QTest::newRow("Y") << yesNo << 0 << QByteArrayList { "Y" } << QByteArray("Yes") << 0;
        // Yes and No can be given as a word or a first letter, in either case, as these first four
        // rows show.
        QTest::newRow("yes") << yesNo << 0 << QByteArrayList { "yes" } << QByteArray("Yes") << 0;
        QTest::newRow("n") << yesNo << 0 << QByteArrayList { "n" } << QByteArray("No") << 0;
        QTest::newRow("No") << yesNo << 0 << QByteArrayList { "No" } << QByteArray("No") << 0;
        // Cancel is a button's name but not among those offered, so it is refused once before "y"
        // is taken.
        QTest::newRow("button not offered") << yesNo << 0 << QByteArrayList { "Cancel", "y" }
                                            << QByteArray("Yes") << 1;
        // Other buttons have to be typed exactly as named: "ignore" costs a retry, "Ignore" is
        // accepted.
        QTest::newRow("button name") << retryIgnoreCancel << 0 << QByteArrayList { "ignore", "Ignore" }
                                     << QByteArray("Ignore") << 1;
        // When the input ends the default button is the answer, and the end itself does not count
        // as a wrong answer.
        QTest::newRow("end of input") << yesNo << no << QByteArrayList { "" } << QByteArray("No") << 0;
        QTest::newRow("end after a wrong answer") << yesNo << no << QByteArrayList { "maybe", "" }
                                                  << QByteArray("No") << 1;
        // With one button there is no choice to make: nothing is read, and the result is NoButton,
        // not Ok.
        QTest::newRow("single button never asked") << int(QMessageBox::Ok) << 0 << QByteArrayList()
                                                   << QByteArray("NoButton") << 0;
    }

    void consoleAnswer()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(QByteArrayList, input);
        QFETCH(QByteArray, answer);
        QFETCH(int, retries);

        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(consoleProbe(), { QStringLiteral("question"), QStringLiteral("1"),
            QString::number(buttons), QString::number(defaultButton) }));
        // The whole input is sent before waiting for the probe; the terminal holds the lines until
        // the probe reads them.
        for (const QByteArray &line : input)
            QVERIFY(line.isEmpty() ? terminal.sendEndOfInput() : terminal.write(line + '\n'));
        QVERIFY2(terminal.waitForFinished(), terminal.output().constData());
        QCOMPARE(terminal.exitCode(), 0);

        const QByteArray output = terminal.output();
        // A terminal turns each newline into a carriage return and a newline, hence "\r\n" here
        // but a plain "\n" in redirectedOutputRejects().
        QVERIFY2(output.contains("answer=" + answer + "\r\n"), output.constData());
        QCOMPARE(int(output.count("Invalid answer, please retry")), retries);
        // A null QByteArray equals an empty one, so this finds the empty entry of the table: the
        // notice has to appear exactly in the rows that end the input.
        QCOMPARE(output.contains("End of input"), input.contains(QByteArray()));
    }

    void questionsAfterCancel_data()
    {
        // What the console holds when the run is canceled: a line's first
        // character was read before (the rest waits), or the input ended.
        QTest::addColumn<QByteArray>("input");
        // The line the probe prints about its read before the cancel. If it is empty the test
        // leaves out the "read" argument, and no such line is expected.
        QTest::addColumn<QByteArray>("before");

        QTest::newRow("input open") << QByteArray() << QByteArray();
        QTest::newRow("a byte read ahead") << QByteArray("yes\n") << QByteArray("before=Read[y]");
        // The byte is Ctrl+D, by which a terminal ends its input. It serves as a marker: the test
        // compares it and calls sendEndOfInput() instead of writing it as text.
        QTest::newRow("input ended") << QByteArray("\x04") << QByteArray("before=End[]");
    }

    // Once the run is canceled every question is answered as canceled at
    // once, whatever answers were given for it and whatever the console
    // still holds; the console shows none of them.
    void questionsAfterCancel()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, before);

        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(consoleProbe(), before.isEmpty() ? QStringList{ QStringLiteral("canceled") }
            : QStringList{ QStringLiteral("canceled"), QStringLiteral("read") }));
        if (input == "\x04")
            QVERIFY(terminal.sendEndOfInput());
        else if (!input.isEmpty())
            QVERIFY(terminal.write(input));
        QVERIFY2(terminal.waitForFinished(), terminal.output().constData());
        QCOMPARE(terminal.exitCode(), 0);

        const QByteArray output = terminal.output();
        if (!before.isEmpty())
            QVERIFY2(output.contains(before + "\r\n"), output.constData());
        // In every row a read after the cancel reports the interruption with empty text, even
        // where "es" and a newline still wait or the input had ended.
        QVERIFY2(output.contains("line=Interrupted[]\r\n"), output.constData());
        QVERIFY2(output.contains("user=[] password=[]\r\n"), output.constData());
        // Accepting all would normally give Yes, so the No shows that the cancel ranks above the
        // default action, and likewise above an automatic answer.
        for (const QByteArray how : { "console", "accept-all", "automatic" })
            QVERIFY2(output.contains(how + "=No\r\n"), output.constData());
        for (const QByteArray shown : { "Username:", "Go on?", "Answer:" })
            QVERIFY2(!output.contains(shown), output.constData());
    }

    // With its output redirected the question takes its most rejecting answer
    // and never reads standard input, which stays open here.
    void redirectedOutputRejects()
    {
        // A question that did read would wait for input that never comes, and the check of
        // run.finished would fail.
        const ProbeRun run = runProbe({ QStringLiteral("question"), QStringLiteral("1"),
            QString::number(QMessageBox::Yes | QMessageBox::No), QStringLiteral("0") }, 10000);
        QVERIFY(run.finished);
        // The logged question consists of identifier, title, text and options, the latter in the
        // form availableAnswerOptions() gives.
        QVERIFY2(run.out.contains(QLatin1String("probe.question : Probe : Go on? Yes|No\n")),
            qPrintable(run.out));
        QVERIFY2(run.out.contains(QLatin1String("Answer: \"No\"\n")), qPrintable(run.out));
        // No default button was passed, so this No stems from rejecting and not from a default.
        QVERIFY2(run.out.endsWith(QLatin1String("answer=No\n")), qPrintable(run.out));
    }
};

KARVO_TEST(TstMessageBoxHandler)
#include "tst_messageboxhandler.moc"
