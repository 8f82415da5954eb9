#ifndef KARVO_KEEPALIVEOBJECT_H
#define KARVO_KEEPALIVEOBJECT_H

#include <QObject>

QT_BEGIN_NAMESPACE
class QLocalSocket;
class QTimer;
QT_END_NAMESPACE

namespace Karvo {

// Opens a connection to the server's socket every five seconds, authorises
// it and closes it on the answer, which keeps the server's watchdog from
// firing.
class KeepAliveObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeepAliveObject)

public:
    KeepAliveObject(const QString &socketName, const QString &key);

public Q_SLOTS:
    void start();

private:
    const QString m_socketName;
    const QString m_key;
    QTimer *m_timer = nullptr;
    QLocalSocket *m_socket = nullptr;
};

} // namespace Karvo

#endif // KARVO_KEEPALIVEOBJECT_H
