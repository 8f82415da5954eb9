/*
 * A console program that runs one scenario, named by its first argument, and prints what happened
 * so that the caller can compare it. main routes Qt's messages to LoggingHandler before any
 * scenario starts, then passes on the remaining arguments. The logging scenarios name the log file
 * only after lines have been logged, and most then flush VerboseWriter and print the result. The
 * others ask questions or read the console and print the answers. Scenarios that run to their end
 * return 0.
 */
#include <common/consolereadscope.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <common/plainverbosewriteroutput.h>
#include <common/verbosewriter.h>

#include <QCoreApplication>
#include <QThread>

#include <iostream>

#include <termios.h>
#include <unistd.h>

using namespace Karvo;

namespace {

// qInstallMessageHandler takes a plain function, so this one passes each message on to the handler
// object's member.
void forwardMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LoggingHandler::instance().messageHandler(type, context, message);
}

void setVerbosity(const QString &level)
{
    // Verbosity is raised by repeated calls: "2" calls setVerbose(true) twice. A missing or
    // non-numeric level converts to 0 and calls nothing.
    for (int i = level.toInt(); i > 0; --i)
        LoggingHandler::instance().setVerbose(true);
}

bool flushPlain()
{
    // The result is printed by the callers as 1 or 0.
    PlainVerboseWriterOutput output;
    return VerboseWriter::instance()->flush(&output);
}

// log <verbosity> <log file> [noflush]
int logLines(const QStringList &args)
{
    setVerbosity(args.value(0));
    qCWarning(lcInstallerInstallLog, "Qt: This plugin does not support propagateSizeHints()");
    // The pauses put known minimum distances between messages: 300 ms before "details" and 250 ms
    // before "careful".
    QThread::msleep(300);
    qCDebug(lcInstallerInstallLog, "details");
    QThread::msleep(250);
    // The trailing spaces here and the quotes in the next message are part of the text handed to
    // the handler.
    qCWarning(lcInstallerInstallLog, "careful  ");
    qCInfo(lcInstallerInstallLog, "\"quoted\"");
    qCDebug(lcProgressIndicator, "progress 50%%");
    // Built by hand, these two carry a fixed file, line, function and category. The macros would
    // take the position from this source, and it would shift with every edit.
    QMessageLogger("source.cpp", 42, "void located()", "qvr.installer.installlog").critical("located");
    QMessageLogger("source.cpp", 43, "void located()", "qvr.installer.installlog").debug("debug located");

    // With "noflush" the file is named but no flush is asked for here, which leaves the logged
    // lines to whatever happens at exit.
    VerboseWriter::instance()->setFileName(args.value(1));
    if (args.value(2) != QLatin1String("noflush"))
        std::cerr << "flush=" << flushPlain() << std::endl;
    return 0;
}

// retry <first log file> <second log file>
int retryFlush(const QStringList &args)
{
    // Logged once, before both flushes. If it turns up in the second file, the writer still held
    // it after the first attempt.
    qCInfo(lcInstallerInstallLog, "kept line");
    VerboseWriter::instance()->setFileName(args.value(0));
    std::cerr << "first=" << flushPlain() << std::endl;
    VerboseWriter::instance()->setFileName(args.value(1));
    std::cerr << "second=" << flushPlain() << std::endl;
    return 0;
}

// threads <log file>: several threads log at once.
int threads(const QStringList &args)
{
    QList<QThread *> workers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, as the loop variable changes while the workers
        // run. Four threads with 250 lines each give 1000 lines, each identifiable by its two
        // numbers.
        workers.append(QThread::create([t] {
            for (int line = 0; line < 250; ++line)
                qCInfo(lcInstallerInstallLog, "thread %d line %d of a longer text", t, line);
        }));
        workers.last()->start();
    }
    for (QThread *worker : std::as_const(workers)) {
        // Deleting a running QThread is fatal, so each is waited for first. Once all have ended,
        // no line can arrive during the flush.
        worker->wait();
        delete worker;
    }
    VerboseWriter::instance()->setFileName(args.value(0));
    std::cerr << "flush=" << flushPlain() << std::endl;
    return 0;
}

// fatal <log file>
int fatal(const QStringList &args)
{
    qCInfo(lcInstallerInstallLog, "before the end");
    // The file must be named before qFatal, which aborts the process once the message handler
    // returns; the return below is not reached.
    VerboseWriter::instance()->setFileName(args.value(0));
    qFatal("boom");
    return 0;
}

// question <verbosity> <buttons> <default button>
int question(const QStringList &args)
{
    setVerbosity(args.value(0));
    // Base 0 lets the buttons be given in decimal or as hex with 0x, so "0x4000" and "16384" are
    // the same button. A missing argument becomes 0, which is NoButton.
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(nullptr,
        QStringLiteral("probe.question"), QStringLiteral("Probe"), QStringLiteral("Go on?"),
        QMessageBox::StandardButtons(args.value(1).toInt(nullptr, 0)),
        QMessageBox::StandardButton(args.value(2).toInt(nullptr, 0)));
    std::cout << "answer=" << enumToString(QMessageBox::staticMetaObject, "StandardButton", answer)
              << std::endl;
    return 0;
}

int credentials()
{
    QString user;
    QString password;
    askForCredentials(&user, &password, QStringLiteral("Username: "), QStringLiteral("Password: "));
    termios settings = {};
    // Read after the prompts, so it shows whether the terminal echoes again once the password has
    // been asked for. When standard input is no terminal, tcgetattr fails and echo prints as 0.
    const bool echo = tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO);
    std::cout << "user=[" << user << "] password=[" << password << "] echo=" << echo << std::endl;
    return 0;
}

const char *resultName(ConsoleReadScope::Result result)
{
    // Results other than Read and End are printed as "Interrupted".
    switch (result) {
    case ConsoleReadScope::Read:
        return "Read";
    case ConsoleReadScope::End:
        return "End";
    default:
        return "Interrupted";
    }
}

// canceled [read]: the run is canceled (after reading the first character
// of a line when asked), then reads a line, asks for credentials and asks a
// question three ways: on the console, with every box accepted, and with an
// automatic answer.
int canceled(const QStringList &args)
{
    setVerbosity(QStringLiteral("1"));
    std::string line;
    // This scope has ended before the cancellation, so the reads that follow open their own scope
    // in a run that is already canceled.
    if (args.value(0) == QLatin1String("read")) {
        ConsoleReadScope reading;
        const ConsoleReadScope::Result result = reading.readLine(&line, 1);
        std::cout << "before=" << resultName(result) << "[" << line << "]" << std::endl;
    }
    ConsoleReadScope::cancelQuestions();
    {
        ConsoleReadScope reading;
        const ConsoleReadScope::Result result = reading.readLine(&line);
        std::cout << "line=" << resultName(result) << "[" << line << "]" << std::endl;
    }
    QString user;
    QString password;
    askForCredentials(&user, &password, QStringLiteral("Username: "), QStringLiteral("Password: "));
    std::cout << "user=[" << user << "] password=[" << password << "]" << std::endl;

    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // Each call asks the identical question with Yes as default, so a different answer comes from
    // the handler's settings.
    const auto ask = [](const char *how) {
        const QMessageBox::StandardButton answer = MessageBoxHandler::question(nullptr,
            QStringLiteral("probe.question"), QStringLiteral("Probe"), QStringLiteral("Go on?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        std::cout << how << "=" << enumToString(QMessageBox::staticMetaObject, "StandardButton", answer)
                  << std::endl;
    };
    // The order matters, because the settings are not reset: the console goes first with neither,
    // and the last question is asked with both AcceptAll and the automatic answer in force.
    ask("console");
    handler->setDefaultAction(MessageBoxHandler::AcceptAll);
    ask("accept-all");
    handler->setAutomaticAnswer(QStringLiteral("probe.question"), QMessageBox::Yes);
    ask("automatic");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A QCoreApplication has no widgets, so the questions here have to be settled without showing
    // a message box.
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(forwardMessage);

    // The program's name is dropped here and the scenario's below. value and mid accept positions
    // past the end, so missing arguments arrive as empty strings.
    const QStringList args = app.arguments().mid(1);
    const QString scenario = args.value(0);
    if (scenario == QLatin1String("log"))
        return logLines(args.mid(1));
    if (scenario == QLatin1String("retry"))
        return retryFlush(args.mid(1));
    if (scenario == QLatin1String("threads"))
        return threads(args.mid(1));
    if (scenario == QLatin1String("fatal"))
        return fatal(args.mid(1));
    if (scenario == QLatin1String("question"))
        return question(args.mid(1));
    if (scenario == QLatin1String("credentials"))
        return credentials();
    if (scenario == QLatin1String("canceled"))
        return canceled(args.mid(1));
    std::cerr << "unknown scenario" << std::endl;
    // Tells a mistyped scenario apart from one that ran to its end.
    return 2;
}
