#include "httptestserver.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <future>
#include <mutex>

#include <sys/socket.h>

namespace KarvoTest {

namespace {

constexpr qint64 WriteChunk = 1 << 20;

// A self-signed certificate for 127.0.0.1, for loopback tests only.
const char TestKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgmxXpYuiTYjVw37V/
1UDntGJHKyiPvWqur7B/7RokT3ShRANCAASEydCzBt9ViQ+pjjY7nlpEyA4NRD13
etdvR0k5rQB0+wx4rEGQ2IlKEUCEPIYsnWT6Br8EEnGuL3V6VZQUpB8N
-----END PRIVATE KEY-----
)";
const char TestCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkTCCATagAwIBAgIUKVufPpCyKBJBrc4AVutOMQWr5a8wCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMzE4MzkwOVoYDzIxMjYxMTE5
MTgzOTA5WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASEydCzBt9ViQ+pjjY7nlpEyA4NRD13etdvR0k5rQB0+wx4rEGQ2IlK
EUCEPIYsnWT6Br8EEnGuL3V6VZQUpB8No2QwYjAdBgNVHQ4EFgQUu70XdlO6LEja
A+IMatLyrQtpf+IwHwYDVR0jBBgwFoAUu70XdlO6LEjaA+IMatLyrQtpf+IwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0kAMEYC
IQDS22y+VtifVHlv3wsGK4pwdz9U6kCJTiVNUthIx2MgiQIhANt/dss/c1gcqBT7
Wl57I8fl04thBlFunCC649qMtTEO
-----END CERTIFICATE-----
)";

void trustTestCertificate()
{
    const QSslCertificate certificate { QByteArray(TestCertificate) };
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    if (!trusted.caCertificates().contains(certificate)) {
        trusted.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
    }
}

std::unique_ptr<QTcpServer> makeServer(HttpTestServer::Transport transport)
{
    if (transport == HttpTestServer::Plain)
        return std::make_unique<QTcpServer>();

    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(QByteArray(TestCertificate)));
    configuration.setPrivateKey(QSslKey(QByteArray(TestKey), QSsl::Ec));
    server->setSslConfiguration(configuration);
    return server;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// One connection: parses requests and streams the answer's body. A made
// body repeats its one block until it reaches its end.
struct Connection
{
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    QByteArray path;
    QByteArray body;
    bool generated = false;
    qint64 offset = 0;
    qint64 end = 0;
};

} // namespace

class HttpTestServer::Worker : public QObject
{
public:
    std::unique_ptr<QTcpServer> server;
    mutable std::mutex mutex;
    QHash<QByteArray, Route> routes;
    QList<Request> requests;
    QHash<QByteArray, qint64> sent;
    QByteArray proxyCredentials;

    void start()
    {
        server->listen(QHostAddress::LocalHost);
        QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                auto connection = std::make_shared<Connection>();
                connection->socket = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
                    connection->buffer += connection->socket->readAll();
                    serve(*connection);
                });
                QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, connection](qint64 count) {
                    {
                        const std::lock_guard<std::mutex> locker(mutex);
                        sent[connection->path] += count;
                    }
                    pump(*connection);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void pump(Connection &connection)
    {
        while (connection.offset < connection.end && connection.socket->bytesToWrite() < 4 * WriteChunk) {
            const qint64 count = qMin(WriteChunk, connection.end - connection.offset);
            connection.socket->write(connection.body.constData() + (connection.generated ? 0 : connection.offset),
                                     count);
            connection.offset += count;
        }
        if (connection.offset >= connection.end && connection.offset > 0) {
            connection.body.clear();
            connection.offset = connection.end = 0;
            serve(connection);
        }
    }

    // Sends the body a piece at a time; the connection answers nothing else
    // until the last piece is out.
    void trickle(Connection &connection, qint64 pieceSize, int interval)
    {
        connection.end = connection.offset = -1;
        auto *timer = new QTimer(connection.socket);
        QObject::connect(timer, &QTimer::timeout, this, [this, &connection, timer, pieceSize, sent = qint64(0)]() mutable {
            const QByteArray piece = connection.body.mid(sent, pieceSize);
            connection.socket->write(piece);
            sent += piece.size();
            if (sent < connection.body.size())
                return;
            timer->deleteLater();
            timer->disconnect();
            connection.body.clear();
            connection.offset = connection.end = 0;
            serve(connection);
        });
        timer->start(interval);
    }

    void serve(Connection &connection)
    {
        if (connection.end != 0)
            return; // still answering the previous request
        const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
        connection.buffer.remove(0, headerEnd + 4);

        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        if (request.path.startsWith("http://"))
            request.path = request.path.mid(request.path.indexOf('/', 7));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }

        std::unique_lock<std::mutex> locker(mutex);
        requests.append(request);
        const qsizetype query = request.path.indexOf('?');
        const auto found = routes.find(query < 0 ? request.path : request.path.left(query));
        Route missing;
        missing.status = 404;
        Route &route = found != routes.end() ? *found : missing;

        QByteArray headers;
        QByteArray body = route.body;
        const qint64 generatedSize = route.generatedSize;
        int status = route.status;
        qint64 sendLimit = -1;
        bool reset = false;
        const qint64 trickleBytes = route.trickleInterval > 0 ? qMax<qint64>(1, route.trickleBytes) : 0;
        const int trickleInterval = route.trickleInterval;
        if (!proxyCredentials.isEmpty()
            && request.headers.value("proxy-authorization") != "Basic " + proxyCredentials.toBase64()) {
            status = 407;
            body.clear();
            headers += "Proxy-Authenticate: Basic realm=\"proxy\"\r\n";
        } else if (!route.user.isEmpty()
            && request.headers.value("authorization") != "Basic " + (route.user + ':' + route.password).toBase64()) {
            status = 401;
            body = "unauthorized";
            headers += "WWW-Authenticate: Basic realm=\"" + route.realm + "\"\r\n";
        } else if (status >= 300 && status < 400) {
            headers += "Location: " + route.location + "\r\n";
        } else if (status == 200) {
            static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
            const auto match = range.match(QString::fromLatin1(request.headers.value("range")));
            const qint64 from = match.hasMatch() ? match.captured(1).toLongLong() : 0;
            if (match.hasMatch() && route.honourRange && generatedSize < 0 && from < body.size()) {
                headers += "Content-Range: bytes " + QByteArray::number(from) + '-'
                    + QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size()) + "\r\n";
                body = body.mid(from);
                status = 206;
            }
            if (route.stallCount > 0) {
                --route.stallCount;
                sendLimit = route.stallAfter;
                reset = route.resetAfterStall;
            }
        }
        locker.unlock();

        const bool generated = generatedSize >= 0 && status == 200;
        if (generated) {
            body = QByteArray(WriteChunk, 'g');
            sendLimit = -1;
        }
        const qint64 length = generated ? generatedSize : body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
            + headers + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
        connection.path = request.path;
        connection.socket->write(head);
        connection.body = body;
        connection.generated = generated;
        connection.offset = 0;
        connection.end = sendLimit >= 0 ? qMin<qint64>(sendLimit, length) : length;
        if (trickleBytes > 0 && status == 200 && !generated) {
            trickle(connection, trickleBytes, trickleInterval);
            return;
        }
        if (sendLimit >= 0) {
            // A stalled answer never finishes; the connection stays open and
            // silent, or is reset once what was sent has gone out.
            connection.socket->write(body.constData(), connection.end);
            connection.end = connection.offset = -1;
            if (reset) {
                connection.socket->flush();
                QTimer::singleShot(50, connection.socket, [socket = connection.socket] {
                    const linger abortive { 1, 0 };
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                                 sizeof(abortive));
                    socket->abort();
                });
            }
            return;
        }
        if (connection.end == 0)
            return serve(connection);
        pump(connection);
    }
};

// The worker is made, serves and ends in the server's own thread; the
// thread's start and the promise order everything it shares with the test.
HttpTestServer::HttpTestServer(Transport transport)
    : m_transport(transport)
{
    if (transport == Tls)
        trustTestCertificate();
    std::promise<void> ready;
    m_thread.reset(QThread::create([this, transport, &ready] {
        Worker worker;
        worker.server = makeServer(transport);
        worker.start();
        m_worker = &worker;
        m_port = worker.server->serverPort();
        ready.set_value();
        QEventLoop loop;
        loop.exec();
    }));
    m_thread->start();
    ready.get_future().wait();
}

HttpTestServer::~HttpTestServer()
{
    m_thread->quit();
    m_thread->wait();
}

quint16 HttpTestServer::port() const
{
    return m_port;
}

QString HttpTestServer::url(const QString &path) const
{
    const QString scheme = m_transport == Tls ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(path);
}

void HttpTestServer::setRoute(const QByteArray &path, const Route &route)
{
    const std::lock_guard<std::mutex> locker(m_worker->mutex);
    m_worker->routes.insert(path, route);
}

void HttpTestServer::setProxyCredentials(const QByteArray &user, const QByteArray &password)
{
    const std::lock_guard<std::mutex> locker(m_worker->mutex);
    m_worker->proxyCredentials = user + ':' + password;
}

QList<HttpTestServer::Request> HttpTestServer::requests() const
{
    const std::lock_guard<std::mutex> locker(m_worker->mutex);
    return m_worker->requests;
}

qint64 HttpTestServer::bytesSent(const QByteArray &path) const
{
    const std::lock_guard<std::mutex> locker(m_worker->mutex);
    return m_worker->sent.value(path);
}

QList<HttpTestServer::Request> HttpTestServer::requests(const QByteArray &path) const
{
    QList<Request> matching;
    for (const Request &request : requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

bool HttpTestServer::hasRequested(const QByteArray &prefix) const
{
    const QList<Request> all = requests();
    return std::any_of(all.cbegin(), all.cend(), [&prefix](const Request &request) {
        return request.path.startsWith(prefix);
    });
}

} // namespace KarvoTest
