/*
 * Swaps in a message handler that stores log messages instead of passing them on. Qt takes a plain
 * function as handler, so the list is static and shared by all captures; a new capture empties it.
 */
#include "logcapture.h"

#include <QMutex>
#include <QStringList>

namespace KarvoTest {

static QMutex sMutex;
static QList<LogMessage> sMessages;

static void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages may come from several threads at once, so each access to the list takes this mutex.
    const QMutexLocker locker(&sMutex);
    sMessages.append({ type, QString::fromLatin1(context.category), message });
}

LogCapture::LogCapture()
{
    const QMutexLocker locker(&sMutex);
    sMessages.clear();
    m_previous = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QList<LogMessage> LogCapture::messages() const
{
    const QMutexLocker locker(&sMutex);
    return sMessages;
}

QStringList LogCapture::texts(QtMsgType type, const QString &category) const
{
    QStringList result;
    // messages() returns a copy, so the lock is not held during the loop.
    for (const LogMessage &message : messages()) {
        if (message.type == type && message.category == category)
            result.append(message.text);
    }
    return result;
}

QStringList LogCapture::textsWith(const QString &part) const
{
    QStringList result;
    for (const LogMessage &message : messages()) {
        if (message.text.contains(part))
            result.append(message.text);
    }
    return result;
}

} // namespace KarvoTest
