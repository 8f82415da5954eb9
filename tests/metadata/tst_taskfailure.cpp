/*
 * Checks how TaskFailure::current turns an exception that a pool task left in its future into a
 * code and a text. Each data row holds a function that makes a promise fail, the one kind that the
 * caller lists, and the result to expect. failureOf runs that function through QtConcurrent, waits
 * for it and maps what the wait rethrows. The two codes differ, so the result shows whether the
 * listed kind matched or the fallback was taken.
 */
#include "testregistry.h"

#include <common/errors.h>
#include <metadata/authenticationrequiredexception.h>
#include <metadata/cachetaskexception.h>
#include <metadata/metadownloadexception.h>
#include <metadata/taskexception.h>
#include <metadata/taskfailure.h>
#include <metadata/unziparchiveexception.h>

#include <QFuture>
#include <QPromise>
#include <QTest>
#include <QtConcurrent>

#include <functional>
#include <stdexcept>

namespace {

using Kind = Karvo::TaskFailure::Kind;
using Reporter = std::function<void(QPromise<void> &)>;

constexpr int OtherCode = 1;
constexpr int ListedCode = 2;

// Waits for a task on the thread pool as the jobs do and maps what it
// reported, with the one kind listed under ListedCode.
Karvo::TaskFailure failureOf(const Reporter &report, Kind listed)
{
    QFuture<void> future = QtConcurrent::run([report](QPromise<void> &promise) { report(promise); });
    try {
        // Rethrows in this thread what the task stored in the promise or threw on the pool thread.
        future.waitForFinished();
    } catch (...) {
        // current takes no exception as an argument, so it has to be called while this handler is
        // still active.
        return Karvo::TaskFailure::current(OtherCode, QStringLiteral("unknown"),
                                           { { listed, ListedCode } });
    }
    // Reached only when nothing was thrown. Code 0 equals neither constant, so a reporter that
    // reports nothing fails its row.
    return { 0, QString() };
}

// The template keeps the concrete exception type in the lambda's copy; a parameter of a base type
// would slice it before setException stores its clone.
template <typename Exception>
Reporter reporting(const Exception &exception)
{
    return [exception](QPromise<void> &promise) { promise.setException(exception); };
}

} // namespace

Q_DECLARE_METATYPE(Reporter)
Q_DECLARE_METATYPE(Kind)

class TstTaskFailure : public QObject
{
    Q_OBJECT

private slots:
    void current_data()
    {
        QTest::addColumn<Reporter>("report");
        QTest::addColumn<Kind>("listed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        const QString broken = QStringLiteral("broken");
        QTest::newRow("listed task exception")
            << reporting(Karvo::TaskException(broken)) << Kind::Task << ListedCode << broken;
        QTest::newRow("task exception not listed")
            << reporting(Karvo::TaskException(broken)) << Kind::MetaDownload << OtherCode
            << QStringLiteral("unknown");
        QTest::newRow("authentication is a task exception")
            << reporting(Karvo::AuthenticationRequiredException(
                   Karvo::AuthenticationRequiredException::Server, broken))
            << Kind::Task << ListedCode << broken;
        QTest::newRow("listed meta download")
            << reporting(Karvo::MetaDownloadException(broken)) << Kind::MetaDownload << ListedCode
            << broken;
        QTest::newRow("meta download is no task exception")
            << reporting(Karvo::MetaDownloadException(broken)) << Kind::Task << OtherCode
            << QStringLiteral("unknown");
        QTest::newRow("listed unpack failure")
            << reporting(Karvo::UnzipArchiveException(broken)) << Kind::UnzipArchive << ListedCode
            << broken;
        QTest::newRow("listed cache failure")
            << reporting(Karvo::CacheTaskException(broken)) << Kind::CacheTask << ListedCode << broken;
        QTest::newRow("listed error")
            << reporting(Karvo::Error(broken)) << Kind::Error << ListedCode << broken;
        QTest::newRow("plain exception")
            << reporting(QException()) << Kind::Task << OtherCode << QStringLiteral("unknown");
        // A std::runtime_error is no QException, so QtConcurrent stores a QUnhandledException in
        // its place. The expected text is therefore that class's own what(), neither "foreign" nor
        // the fallback "unknown".
        QTest::newRow("foreign exception")
            << Reporter([](QPromise<void> &) { throw std::runtime_error("foreign"); })
            << Kind::Task << OtherCode << QString::fromLocal8Bit(QUnhandledException().what());
    }

    void current()
    {
        QFETCH(Reporter, report);
        QFETCH(Kind, listed);

        const Karvo::TaskFailure failure = failureOf(report, listed);
        QTEST(failure.code, "code");
        QTEST(failure.text, "text");
    }
};

KARVO_TEST(TstTaskFailure)
#include "tst_taskfailure.moc"
