#ifndef KARVO_LOGGINGUTILS_H
#define KARVO_LOGGINGUTILS_H

#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace Karvo {

// The process-wide message handler: formats every message, prints it on the
// console by severity and verbosity, and collects it for the installation log.
class LoggingHandler
{
    Q_DISABLE_COPY(LoggingHandler)

public:
    enum VerbosityLevel {
        Silent = 0,
        Verbose = 1,
        VeryVerbose = 2
    };

    static LoggingHandler &instance();

    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QString trimAndPrepend(QtMsgType type, const QString &message) const;

    bool outputRedirected() const;

    bool isVerbose() const;
    VerbosityLevel verboseLevel() const;
    void setVerbose(bool verbose);

private:
    LoggingHandler();
    ~LoggingHandler() = default;

    VerbosityLevel m_verbLevel = Silent;
    const bool m_outputRedirected;
    QMutex m_mutex;
};

void operator++(LoggingHandler::VerbosityLevel &level, int);
void operator--(LoggingHandler::VerbosityLevel &level, int);

} // namespace Karvo

#endif // KARVO_LOGGINGUTILS_H
