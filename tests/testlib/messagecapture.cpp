/*
 * Routes Qt's log output into one process-wide list, which a mutex guards. Constructing an object
 * empties the list and installs the handler; destroying it puts the previous handler back.
 */
#include "messagecapture.h"

#include <QMutex>
#include <QPair>

#include <cstring>

namespace KarvoTest {

namespace {

QMutex sMutex;
QList<QPair<QByteArray, QString>> sMessages;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QMutexLocker locker(&sMutex);
    // A null category is stored as an empty one.
    sMessages.append({ QByteArray(context.category ? context.category : ""), message });
}

} // namespace

MessageCapture::MessageCapture()
{
    {
        const QMutexLocker locker(&sMutex);
        // The destructor leaves the list filled, so leftovers of an earlier capture go here,
        // before the handler is installed.
        sMessages.clear();
    }
    m_previous = qInstallMessageHandler(captureMessage);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList MessageCapture::messages(const char *category) const
{
    const QMutexLocker locker(&sMutex);
    QStringList found;
    for (const auto &message : std::as_const(sMessages)) {
        if (message.first == category)
            found.append(message.second);
    }
    return found;
}

} // namespace KarvoTest
