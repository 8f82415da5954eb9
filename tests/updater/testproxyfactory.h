/*
 * Answers each proxy query with the same local HTTP proxy, whatever the target. The id has no part
 * in that answer; clone() carries it over with the port, so a copy can be matched to its original.
 */
#ifndef TESTPROXYFACTORY_H
#define TESTPROXYFACTORY_H

#include <updater/filedownloaderproxyfactory.h>

// Sends every request through one HTTP proxy on 127.0.0.1.
class TestProxyFactory : public ZvUpdater::FileDownloaderProxyFactory
{
public:
    TestProxyFactory(quint16 port, int id = 0)
        : m_port(port)
        , m_id(id)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return { QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port) };
    }

    TestProxyFactory *clone() const override { return new TestProxyFactory(m_port, m_id); }

    int id() const { return m_id; }

private:
    quint16 m_port;
    int m_id;
};

#endif // TESTPROXYFACTORY_H
