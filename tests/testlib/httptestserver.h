#ifndef HTTPTESTSERVER_H
#define HTTPTESTSERVER_H

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QThread>

#include <memory>

namespace KarvoTest {

// A small HTTP/1.1 server on 127.0.0.1, running in its own thread, whose
// answers a test sets per path: bodies, redirects, stalls, trickles, Range
// support, basic authentication and large bodies made as they are sent.
class HttpTestServer
{
public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        QByteArray location;          // sent with 3xx answers
        qint64 stallAfter = -1;       // send this many body bytes, then nothing
        int stallCount = 0;           // how many requests stall
        bool resetAfterStall = false; // a stalled answer ends with a connection reset
        bool honourRange = true;      // answer "Range" with 206
        QByteArray user;              // basic authentication, when set
        QByteArray password;
        QByteArray realm = "tolvane";
        qint64 generatedSize = -1;    // a body of this many bytes, made while it is sent
        qint64 trickleBytes = 0;      // send the body this many bytes at a time,
        int trickleInterval = 0;      // one piece every this many milliseconds
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // lower-case names
    };

    enum Transport { Plain, Tls };

    // A TLS server presents a certificate for 127.0.0.1 that this process
    // trusts from then on.
    explicit HttpTestServer(Transport transport = Plain);
    ~HttpTestServer();

    quint16 port() const;
    QString url(const QString &path) const;

    void setRoute(const QByteArray &path, const Route &route);
    // Acts as a proxy that refuses with 407 every request without these
    // credentials.
    void setProxyCredentials(const QByteArray &user, const QByteArray &password);

    QList<Request> requests() const;
    QList<Request> requests(const QByteArray &path) const;
    // Whether a request for a path that starts with prefix came in.
    bool hasRequested(const QByteArray &prefix) const;
    // What went out to the system for the answers to the path, heads included.
    qint64 bytesSent(const QByteArray &path) const;

    class Worker;

private:
    std::unique_ptr<QThread> m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
    Transport m_transport = Plain;
};

// Serves each file of the folder at the prefix followed by its path in the
// folder, with the route adjust makes of it; false when a file cannot be read.
template<typename Adjust>
bool serveFolder(HttpTestServer &server, const QString &folder, const QByteArray &prefix, Adjust adjust)
{
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        HttpTestServer::Route route;
        route.body = file.readAll();
        const QByteArray at = prefix + file.fileName().mid(folder.size()).toUtf8();
        adjust(at, route);
        server.setRoute(at, route);
    }
    return true;
}

} // namespace KarvoTest

#endif // HTTPTESTSERVER_H
