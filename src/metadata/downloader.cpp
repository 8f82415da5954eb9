// The downloader: its run, its requests and their resumption.
#include "downloader.h"

#include "downloader_p.h"

#include <common/globals.h>
#include <metadata/checksumqueue.h>
#include <metadata/taskexception.h>

#include <QNetworkProxy>
#include <QTemporaryFile>
#include <QThread>

namespace Karvo {

namespace {

// What a reply holds before it stops reading from the network, so that a
// download faster than its writing and hashing waits instead of filling memory.
constexpr qint64 ReadBufferSize = 4 * 1024 * 1024;

// Hands one proxy factory to several network managers, each of which owns
// the factory it is given.
class SharedProxyFactory : public QNetworkProxyFactory
{
public:
    explicit SharedProxyFactory(const std::shared_ptr<QNetworkProxyFactory> &factory)
        : m_factory(factory)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return m_factory->queryProxy(query);
    }

private:
    // Shared by the wrappers, so the real factory lives until the last manager drops its wrapper.
    // It is never null here, because download() creates wrappers only when it was given a factory.
    const std::shared_ptr<QNetworkProxyFactory> m_factory;
};

} // namespace

Downloader::Downloader()
    : m_checksums(std::make_unique<ChecksumQueue>())
{
    // Once a second this timer leads to onTimeout(), which ends a canceled run or else checks the
    // low-speed window. It is started in doDownload(), not here.
    m_cancelCheckTimer.setInterval(1000);
    for (int i = 0; i < networkManagerCount(); ++i)
        m_networkManagers.push_back(std::make_unique<QNetworkAccessManager>());
}

int Downloader::networkManagerCount()
{
    // Adding 3 rounds the division up: 6 threads give 9 / 4 = 2 managers, 1 thread gives 1, and 32
    // threads give 8, which is cut to 4.
    return qBound(1, (QThread::idealThreadCount() + 3) / 4, 4);
}

int Downloader::lowSpeedTime()
{
    // The variable can shorten the window but not lengthen it: a value of 600 still gives 60
    // seconds.
    return qMin(LowSpeedTime, sizeFromEnvironment("QVR_LOW_SPEED_TIME", LowSpeedTime));
}

Downloader::~Downloader()
{
    // Hashing ends before the observers it feeds go.
    m_checksums.reset();
    for (const auto &download : m_downloads) {
        QNetworkReply *reply = download.first;
        // abort() can emit signals at once, so the reply is disconnected first; otherwise the
        // slots would run on an object that is being destroyed.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
        // A file never delivered whose name the run chose itself is known
        // to nobody else.
        if (qobject_cast<QTemporaryFile *>(download.second->file.get()))
            download.second->file->remove();
    }
    stopDownloadDeadlineTimer();
    m_downloads.clear();
}

// Sets up the run and returns before anything is requested. The promise is kept as a bare pointer
// and must outlive the run, while the proxy factory, which may be null, becomes owned here and
// must not be deleted by the caller.
void Downloader::download(QPromise<FileTaskResult> &promise, const QList<FileTaskItem> &items,
    QNetworkProxyFactory *proxyFactory, bool progressInBytes)
{
    m_items = items;
    m_promise = &promise;
    m_progressInBytes = progressInBytes;
    promise.start();

    const std::shared_ptr<QNetworkProxyFactory> sharedProxyFactory(proxyFactory);
    for (const auto &manager : m_networkManagers) {
        // A manager deletes the factory it is given, so each gets a wrapper of its own around the
        // shared one.
        if (proxyFactory)
            manager->setProxyFactory(new SharedProxyFactory(sharedProxyFactory));
        connect(manager.get(), &QNetworkAccessManager::authenticationRequired,
            this, &Downloader::onAuthenticationRequired);
        connect(manager.get(), &QNetworkAccessManager::proxyAuthenticationRequired,
            this, &Downloader::onProxyAuthenticationRequired);
    }
    if (QNetworkInformation *information = QNetworkInformation::instance()) {
        connect(information, &QNetworkInformation::reachabilityChanged,
            this, &Downloader::onReachabilityChanged);
    }
    connect(&m_cancelCheckTimer, &QTimer::timeout, this, &Downloader::onTimeout);
    // The first request waits for the event loop, so the caller can finish its own setup after
    // this call returns.
    QTimer::singleShot(0, this, &Downloader::doDownload);
}

void Downloader::shutDown()
{
    disconnectUnfinishedReplies();
}

bool Downloader::isDownloadResumed() const
{
    return m_downloadResumed;
}

void Downloader::setDownloadResumed(bool resumed)
{
    m_downloadResumed = resumed;
}

bool Downloader::isDownloadPaused() const
{
    return m_downloadPaused;
}

void Downloader::setDownloadPaused(bool paused)
{
    m_downloadPaused = paused;
}

bool Downloader::testCanceled() const
{
    // There is no promise before download() is called, and that counts as not canceled. An
    // exception set on the promise also cancels it, so this is true after a reported failure too.
    return m_promise && m_promise->isCanceled();
}

void Downloader::setCatalogueFailuresTolerated(bool tolerated)
{
    m_catalogueFailuresTolerated = tolerated;
}

QString Downloader::withoutUserInfo(const QString &text)
{
    return maskUserInfo(text);
}

int Downloader::downloadDeadline() const
{
    return m_deadlineMs;
}

void Downloader::setDownloadDeadline(int milliseconds)
{
    // A timer already running keeps its old interval; the new one applies from the next
    // runDownloadDeadlineTimer().
    m_deadlineMs = milliseconds;
}

// Starts the wait afresh. onDownloadProgress() calls this on every progress signal, so the timer
// fires only after a full deadline without progress from any reply.
void Downloader::runDownloadDeadlineTimer()
{
    m_deadlineTimer.stop();
    m_deadlineTimer.start(m_deadlineMs, this);
}

void Downloader::stopDownloadDeadlineTimer()
{
    m_deadlineTimer.stop();
}

void Downloader::setHashingDelay(std::chrono::microseconds delay)
{
    m_checksums->setBlockDelay(delay);
}

void Downloader::doDownload()
{
    m_cancelCheckTimer.start();
    runDownloadDeadlineTimer();
    restartLowSpeedWindow();
    // A source that is no URL ends the run before anything is fetched.
    for (const FileTaskItem &item : std::as_const(m_items)) {
        if (!isValidSource(item.source())) {
            // Marks the whole list as taken, so that startPendingDownloads() finds nothing to
            // start. The exception just reported has canceled the promise, and the check below
            // then finishes the run.
            m_nextItem = m_items.size();
            break;
        }
    }
    startPendingDownloads();
    if (m_items.isEmpty() || testCanceled())
        finishRun();
}

// Starts waiting items while fewer than MaxActiveDownloads are in flight, so
// that a long list never holds all its requests at once.
void Downloader::startPendingDownloads()
{
    while (m_nextItem < m_items.size() && int(m_downloads.size()) < MaxActiveDownloads
           && !testCanceled()) {
        // A null reply means the source was refused and an exception is set, so the remaining
        // items are given up as well.
        if (!startDownload(m_items.at(m_nextItem++)))
            m_nextItem = m_items.size();
    }
}

bool Downloader::isRunDone() const
{
    // Both parts are needed: the map can be empty while items still wait, and the list can be used
    // up while replies are still in flight.
    return m_downloads.empty() && m_nextItem == m_items.size();
}

QNetworkRequest Downloader::makeRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    // Redirects come back to onFinished(), which checks for loops, refused schemes and credentials
    // that must not reach another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/2 would put all requests to a host on one connection; without it a manager can open
    // several in parallel.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

QNetworkReply *Downloader::sendRequest(const QNetworkRequest &request)
{
    // Requests go round the managers: with three of them, the fourth request returns to the first.
    // The counter runs on through redirects and resumes.
    QNetworkAccessManager *manager = m_networkManagers.at(m_nextManager++ % m_networkManagers.size()).get();
    QNetworkReply *reply = manager->get(request);
    reply->setReadBufferSize(ReadBufferSize);
    return reply;
}

// Reports a bad source as the run's exception before returning false, so callers need only stop.
bool Downloader::isValidSource(const QString &source)
{
    if (QUrl(source, QUrl::TolerantMode).isValid())
        return true;
    // The parser's error text repeats the user info; parse the text without it.
    const QString shown = withoutUserInfo(source);
    reportException(TaskException(tr("Invalid source URL \"%1\": %2")
        .arg(shown, QUrl(shown, QUrl::TolerantMode).errorString())));
    return false;
}

QNetworkReply *Downloader::startDownload(const FileTaskItem &item)
{
    const QString source = item.source();
    if (!isValidSource(source))
        return nullptr;

    QNetworkReply *reply = sendRequest(makeRequest(QUrl(source, QUrl::TolerantMode)));
    // The slots find their state by looking up the sender in this map, so the entry must exist
    // before the reply's signals are handled. A redirect also comes through here and gets a fresh
    // observer and file.
    m_downloads[reply] = std::make_unique<Data>(item);
    connectNetworkReply(reply);
    return reply;
}

void Downloader::connectNetworkReply(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, &Downloader::onFinished);
    connect(reply, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    connect(reply, &QNetworkReply::errorOccurred, this, &Downloader::errorOccurred);
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::onSslErrors);
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::onDownloadProgress);
}

void Downloader::disconnectNetworkReply(QNetworkReply *reply)
{
    // Must name the same signals as connectNetworkReply(); one left out would still reach its slot
    // after the reply was given up.
    disconnect(reply, &QNetworkReply::finished, this, &Downloader::onFinished);
    disconnect(reply, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    disconnect(reply, &QNetworkReply::errorOccurred, this, &Downloader::errorOccurred);
    disconnect(reply, &QNetworkReply::sslErrors, this, &Downloader::onSslErrors);
    disconnect(reply, &QNetworkReply::downloadProgress, this, &Downloader::onDownloadProgress);
}

// The replies stay in the map, silenced, so that resumeDownload() can replace them or
// failStalledDownload() can name one.
void Downloader::disconnectUnfinishedReplies()
{
    for (const auto &download : m_downloads) {
        if (!download.second->observer->downloadFinished())
            disconnectNetworkReply(download.first);
    }
}

void Downloader::finishRun()
{
    // The promise finishes before the signal, so whoever handles finished() sees a completed
    // future.
    m_promise->finish();
    emit finished();
}

void Downloader::reportException(const QException &exception)
{
    m_promise->setException(exception);
}

void Downloader::onReachabilityChanged(QNetworkInformation::Reachability newReachability)
{
    switch (newReachability) {
    case QNetworkInformation::Reachability::Disconnected:
        // The stall deadline keeps running: a network that never returns
        // ends the run.
        disconnectUnfinishedReplies();
        // While this is set, an expired deadline fails the run in timerEvent() instead of resuming
        // it.
        m_downloadPaused = true;
        m_downloadResumed = false;
        emit networkDisconnected();
        break;
    case QNetworkInformation::Reachability::Online:
        if (m_downloadPaused) {
            m_downloadPaused = false;
            resumeDownload();
        }
        break;
    default:
        break;
    }
}

void Downloader::resumeDownload()
{
    // New replies are gathered apart, because inserting into the map during the loop could rehash
    // it, invalidate the iterator or visit a new entry again.
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> resumed;
    for (auto it = m_downloads.begin(); it != m_downloads.end();) {
        Data *data = it->second.get();
        if (data->observer->downloadFinished()) {
            ++it;
            continue;
        }

        data->resumed = false;
        // timerEvent() measures the next attempt from here: fewer than 64 KiB beyond this point
        // counts as a resume without progress.
        data->furthestAtResume = data->furthestWritten;
        data->observer->updateTotalBytesDownloadedBeforeResume();
        QNetworkRequest request = makeRequest(QUrl(data->taskItem.source(), QUrl::TolerantMode));
        const qint64 transferred = data->observer->bytesTransfered();
        const qint64 total = data->observer->bytesToTransfer();
        // A range needs a known total and a part still to come. With 1000 of 5000 bytes counted
        // the header is "bytes=1000-"; with the total unknown, the whole file is requested again
        // and any old content is cleared first.
        if (transferred > 0 && total > 0 && transferred < total) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(transferred) + '-');
            // Tells onReadyRead() to look at the status once: 200 instead of 206 means the server
            // ignored the range, and the file starts over.
            data->resumed = true;
            data->resumeOffset = transferred;
        } else if (data->file && data->file->size() > 0) {
            restartFile(data);
        }

        QNetworkReply *old = it->first;
        QNetworkReply *next = sendRequest(request);
        // The redirect chain moves to the new reply, so loop detection and the redirect limit
        // still count hops made before the stall.
        const QList<QUrl> chain = m_redirects.values(old);
        m_redirects.remove(old);
        for (const QUrl &url : chain)
            m_redirects.insert(next, url);
        resumed[next] = std::move(it->second);
        it = m_downloads.erase(it);
        old->deleteLater();
        connectNetworkReply(next);
    }
    for (auto &download : resumed)
        m_downloads[download.first] = std::move(download.second);

    // From now on errorOccurred() keeps most errors for the next deadline instead of failing the
    // run, and onDownloadProgress() adds the resume offset to the reply's total.
    m_downloadResumed = true;
    runDownloadDeadlineTimer();
}

} // namespace Karvo
