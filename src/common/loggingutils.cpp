#include "loggingutils.h"

#include "globals.h"
#include "verbosewriter.h"

#include <QElapsedTimer>

#include <cstring>
#include <iostream>

#include <unistd.h>

namespace Karvo {

// Milliseconds since the first message that got a time stamp.
static QElapsedTimer sElapsedTimer;

void operator++(LoggingHandler::VerbosityLevel &level, int)
{
    if (level < LoggingHandler::VeryVerbose)
        level = LoggingHandler::VerbosityLevel(level + 1);
}

void operator--(LoggingHandler::VerbosityLevel &level, int)
{
    if (level > LoggingHandler::Silent)
        level = LoggingHandler::VerbosityLevel(level - 1);
}

LoggingHandler::LoggingHandler()
    : m_outputRedirected(!isatty(STDOUT_FILENO))
{
}

LoggingHandler &LoggingHandler::instance()
{
    static LoggingHandler handler;
    return handler;
}

// Nothing called here may log: the mutex is not recursive.
void LoggingHandler::messageHandler(QtMsgType type, const QMessageLogContext &context,
    const QString &message)
{
    const QMutexLocker locker(&m_mutex);

    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;

    if (context.category
        && std::strcmp(context.category, lcProgressIndicator().categoryName()) == 0) {
        if (!m_outputRedirected)
            std::cout << message.toUtf8().constData() << '\r' << std::flush;
        return;
    }

    if (!sElapsedTimer.isValid())
        sElapsedTimer.start();
    QString line = QLatin1Char('[') + QString::number(sElapsedTimer.elapsed())
        + QLatin1String("] ") + trimAndPrepend(type, message);

    if (type != QtDebugMsg && context.file) {
        line += QStringLiteral(" (%1:%2, %3)").arg(QString::fromLatin1(context.file))
            .arg(context.line).arg(QString::fromLatin1(context.function));
    }

    if (VerboseWriter *writer = VerboseWriter::instance())
        writer->appendLine(line);

    if (type != QtDebugMsg || m_verbLevel != Silent)
        std::cout << line << std::endl;

    if (type == QtFatalMsg) {
        const QtMessageHandler installed = qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        qInstallMessageHandler(installed);
    }
}

QString LoggingHandler::trimAndPrepend(QtMsgType type, const QString &message) const
{
    QString text = message;
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        text.chop(1);
        text.remove(0, 1);
    }

    switch (type) {
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + text;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + text;
    case QtWarningMsg:
        return QLatin1String("Warning: ") + text;
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return text;
}

bool LoggingHandler::outputRedirected() const
{
    return m_outputRedirected;
}

bool LoggingHandler::isVerbose() const
{
    return m_verbLevel != Silent;
}

LoggingHandler::VerbosityLevel LoggingHandler::verboseLevel() const
{
    return m_verbLevel;
}

void LoggingHandler::setVerbose(bool verbose)
{
    if (verbose)
        m_verbLevel++;
    else
        m_verbLevel--;
}

} // namespace Karvo
