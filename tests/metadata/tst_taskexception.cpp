/*
 * Checks how results and exceptions reported by a thread pool task reach the code that reads its
 * future. Each data row supplies a function that fills the promise; collect() runs it, waits, and
 * turns the outcome into a string that names the handler and the message. A further test checks
 * that an authentication exception arrives with its fields intact.
 */
#include "testregistry.h"

#include <metadata/authenticationrequiredexception.h>
#include <metadata/filetaskresult.h>
#include <metadata/metadownloadexception.h>

#include <QFuture>
#include <QPromise>
#include <QTest>
#include <QtConcurrent>

#include <functional>

namespace {

using Reporter = std::function<void(QPromise<Karvo::FileTaskResult> &)>;

// Runs a task on the thread pool and collects its results the way the
// consumers do, returning which handler caught what.
QString collect(const Reporter &report, Karvo::AuthenticationRequiredException *authentication = nullptr)
{
    // The task holds its own copy of the function and does not depend on the caller's reference.
    QFuture<Karvo::FileTaskResult> future = QtConcurrent::run(
        [report](QPromise<Karvo::FileTaskResult> &promise) { report(promise); });
    // Handlers are tried from top to bottom, so a derived exception type has to be listed before
    // its base.
    try {
        // Waits for the task and rethrows its stored exception in this thread, which is why the
        // call sits inside the try block.
        const QList<Karvo::FileTaskResult> results = future.results();
        return QStringLiteral("results: %1").arg(results.count());
    } catch (const Karvo::AuthenticationRequiredException &e) {
        // Copied out because the caught object does not outlive the handler.
        if (authentication)
            *authentication = e;
        return QStringLiteral("authentication: ") + e.message();
    } catch (const Karvo::TaskException &e) {
        return QStringLiteral("task: ") + e.message();
    } catch (const Karvo::MetaDownloadException &e) {
        return QStringLiteral("meta: ") + e.message();
    } catch (const QUnhandledException &) {
        return QStringLiteral("unhandled");
    }
}

Karvo::FileTaskResult someResult()
{
    return Karvo::FileTaskResult(QStringLiteral("/t"), QByteArray(), Karvo::FileTaskItem());
}

} // namespace

Q_DECLARE_METATYPE(Reporter)

class TstTaskException : public QObject
{
    Q_OBJECT

private slots:
    void handlerOrder_data()
    {
        QTest::addColumn<Reporter>("report");
        QTest::addColumn<QString>("caught");

        QTest::newRow("results") << Reporter([](QPromise<Karvo::FileTaskResult> &p) {
            p.addResult(someResult());
            p.addResult(someResult());
        }) << QStringLiteral("results: 2");
        QTest::newRow("task exception") << Reporter([](QPromise<Karvo::FileTaskResult> &p) {
            p.setException(Karvo::TaskException(QStringLiteral("broken")));
        }) << QStringLiteral("task: broken");
        QTest::newRow("authentication before task") << Reporter([](QPromise<Karvo::FileTaskResult> &p) {
            p.setException(Karvo::AuthenticationRequiredException(
                Karvo::AuthenticationRequiredException::Server, QStringLiteral("realm at host")));
        }) << QStringLiteral("authentication: realm at host");
        QTest::newRow("meta download is no task exception") << Reporter([](QPromise<Karvo::FileTaskResult> &p) {
            p.setException(Karvo::MetaDownloadException(QStringLiteral("no meta")));
        }) << QStringLiteral("meta: no meta");
        // Thrown instead of being set on the promise. Qt wraps an exception that is not a
        // QException in QUnhandledException, so its own type and text do not reach the handlers.
        QTest::newRow("foreign exception") << Reporter([](QPromise<Karvo::FileTaskResult> &) {
            throw std::runtime_error("foreign");
        }) << QStringLiteral("unhandled");
        // The first exception finishes the future, so the second result and the exception "second"
        // are ignored. The result added earlier is lost to the reader as well, since results()
        // throws instead of returning it.
        QTest::newRow("first exception wins and drops results") << Reporter([](QPromise<Karvo::FileTaskResult> &p) {
            p.addResult(someResult());
            p.setException(Karvo::TaskException(QStringLiteral("first")));
            p.addResult(someResult());
            p.setException(Karvo::TaskException(QStringLiteral("second")));
        }) << QStringLiteral("task: first");
    }

    void handlerOrder()
    {
        QFETCH(Reporter, report);
        QTEST(collect(report), "caught");
    }

    void authenticationKeepsItsFields()
    {
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        Karvo::FileTaskItem item(QStringLiteral("http://127.0.0.1/a"), QStringLiteral("/tmp/a"));

        // Starts as Server with no text, so finding Proxy later proves that the assignment in
        // collect() took place.
        Karvo::AuthenticationRequiredException caught(Karvo::AuthenticationRequiredException::Server, QString());
        // Capturing locals by reference works because collect() does not return before the task
        // has finished.
        const QString text = collect([&](QPromise<Karvo::FileTaskResult> &p) {
            Karvo::AuthenticationRequiredException e(Karvo::AuthenticationRequiredException::Proxy,
                QStringLiteral("Proxy requires authentication."));
            // The fields must be set before setException(): e is local to the task, and what
            // reaches the handler is a copy taken at that call.
            e.setProxy(proxy);
            e.setFileTaskItem(item);
            p.setException(e);
        }, &caught);

        QCOMPARE(text, QStringLiteral("authentication: Proxy requires authentication."));
        QCOMPARE(caught.type(), Karvo::AuthenticationRequiredException::Proxy);
        QCOMPARE(caught.proxy(), proxy);
        QCOMPARE(caught.taskItem().source(), item.source());
    }
};

KARVO_TEST(TstTaskException)
#include "tst_taskexception.moc"
