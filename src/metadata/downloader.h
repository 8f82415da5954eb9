#ifndef KARVO_DOWNLOADER_H
#define KARVO_DOWNLOADER_H

#include <metadata/filetaskresult.h>

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QMultiHash>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QPromise>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

QT_BEGIN_NAMESPACE
class QAuthenticator;
class QNetworkProxy;
class QNetworkProxyFactory;
QT_END_NAMESPACE

namespace Karvo {

class ChecksumQueue;
struct Data;

// Fetches a list of items over the network on the calling thread's event loop:
// follows redirects itself, resumes stalled transfers with "Range" requests,
// hashes every written byte and publishes one result per file on the promise.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)

public:
    Downloader();
    ~Downloader() override;

    void download(QPromise<FileTaskResult> &promise, const QList<FileTaskItem> &items,
        QNetworkProxyFactory *proxyFactory, bool progressInBytes);
    void shutDown();

    bool isDownloadResumed() const;
    void setDownloadResumed(bool resumed);
    bool isDownloadPaused() const;
    void setDownloadPaused(bool paused);

    bool testCanceled() const;

    // A catalogue that fails to download is skipped, with a warning, unless
    // this is false; then it fails the run like any other file.
    void setCatalogueFailuresTolerated(bool tolerated);

    // The URL text with any user name and password removed, for logs and errors.
    static QString withoutUserInfo(const QString &text);

    int downloadDeadline() const;
    void setDownloadDeadline(int milliseconds);
    void runDownloadDeadlineTimer();
    void stopDownloadDeadlineTimer();

    // Makes the hashing of every received block take at least this long, so
    // that tests can make it lag behind the data.
    void setHashingDelay(std::chrono::microseconds delay);

    static constexpr int DefaultDeadlineMs = 30000;
    // A file whose last resumes in a row each brought less than
    // MinResumeProgress new bytes fails with the network error.
    static constexpr int MaxResumesWithoutProgress = 5;
    static constexpr qint64 MinResumeProgress = 64 * 1024;
    // Redirects one request follows; the next one fails it.
    static constexpr int MaxRedirects = 20;
    // Requests in flight at once; the others wait in the item list.
    static constexpr int MaxActiveDownloads = 32;
    // Network managers of one run: one for every four cores, at most four.
    static int networkManagerCount();
    // A run whose transfers together bring fewer than LowSpeedLimit bytes a
    // second over the low-speed time fails: a server that sends too little,
    // too slowly, never holds it for ever.
    static constexpr qint64 LowSpeedLimit = 1024;
    static constexpr int LowSpeedTime = 60;
    // The low-speed time in seconds: LowSpeedTime, or fewer as the variable
    // QVR_LOW_SPEED_TIME says.
    static int lowSpeedTime();

Q_SIGNALS:
    void finished();
    void progressChanged(quint64 progress);
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void networkDisconnected();

private Q_SLOTS:
    void doDownload();
    void onReadyRead();
    void onFinished();
    void errorOccurred(QNetworkReply::NetworkError code);
    void onSslErrors(const QList<QSslError> &sslErrors);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void onTimeout();
    void onReachabilityChanged(QNetworkInformation::Reachability newReachability);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    bool isValidSource(const QString &source);
    QNetworkReply *startDownload(const FileTaskItem &item);
    void startPendingDownloads();
    bool isRunDone() const;
    void connectNetworkReply(QNetworkReply *reply);
    void disconnectNetworkReply(QNetworkReply *reply);
    void disconnectUnfinishedReplies();
    void resumeDownload();
    void finishRun();
    void reportException(const QException &exception);
    void dropCatalogue(QNetworkReply *reply, const QString &reason);
    void refuse(QNetworkReply *reply, const QString &text);
    bool fitsSizeBound(QNetworkReply *reply, const Data *data);
    bool openTarget(Data *data);
    bool writeBlock(Data *data, const QByteArray &block);
    void restartFile(Data *data);
    QNetworkRequest makeRequest(const QUrl &url) const;
    QNetworkReply *sendRequest(const QNetworkRequest &request);
    QString networkErrorText(const Data *data, const QString &errorText) const;
    void failStalledDownload(const Data *data, const QString &reason = QString());
    void checkLowSpeed();
    void restartLowSpeedWindow();

    QPromise<FileTaskResult> *m_promise = nullptr;
    QTimer m_cancelCheckTimer;
    int m_finishedCount = 0;
    // Each manager reads its connections on a thread of its own, with at most
    // six to a host; requests go to them in turn.
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_networkManagers;
    std::size_t m_nextManager = 0;
    QList<FileTaskItem> m_items;
    qsizetype m_nextItem = 0;
    quint64 m_finishedBytes = 0;
    QMultiHash<QNetworkReply *, QUrl> m_redirects;
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> m_downloads;
    QBasicTimer m_deadlineTimer;
    int m_deadlineMs = DefaultDeadlineMs;
    bool m_downloadPaused = false;
    bool m_downloadResumed = false;
    bool m_progressInBytes = false;
    bool m_catalogueFailuresTolerated = true;
    QString m_lastErrorText;
    const int m_lowSpeedTime = lowSpeedTime();
    QElapsedTimer m_lowSpeedWindow;
    qint64 m_receivedInWindow = 0;
    std::unique_ptr<ChecksumQueue> m_checksums;
};

} // namespace Karvo

#endif // KARVO_DOWNLOADER_H
