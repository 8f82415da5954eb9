// The downloader's reply handling: the data, ends, errors and authentication of its
// replies, the files they write, and the run's deadline and low-speed check.
#include "downloader.h"

#include "downloader_p.h"

#include <common/globals.h>
#include <common/xmlutils.h>
#include <metadata/archivesizebound.h>
#include <metadata/authenticationrequiredexception.h>
#include <metadata/checksumqueue.h>
#include <metadata/metadownloadexception.h>
#include <metadata/taskexception.h>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimerEvent>

namespace Karvo {

namespace {

// Blocks large enough that writing and hashing them costs few calls per file.
constexpr qint64 BlockSize = 256 * 1024;

bool isChecksumFile(const QFile &file)
{
    return file.fileName().endsWith(QLatin1String(".sha1"));
}

bool isHttp(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A redirect stays within its scheme family and never drops encryption.
bool isRedirectAllowed(const QUrl &from, const QUrl &to)
{
    const QString fromScheme = from.scheme();
    const QString toScheme = to.scheme();
    if (fromScheme == QLatin1String("ftp"))
        return toScheme == fromScheme;
    if (!isHttp(fromScheme) || !isHttp(toScheme))
        return false;
    return !(fromScheme == QLatin1String("https") && toScheme == QLatin1String("http"));
}

int portOf(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return url.port(443);
    if (scheme == QLatin1String("ftp"))
        return url.port(21);
    return url.port(80);
}

// The file a catalogue URL names, as first requested; a package or
// directory that merely carries the name in its path is no catalogue.
bool isCatalogue(const FileTaskItem &item)
{
    return QUrl(item.requestedSource(), QUrl::TolerantMode).fileName()
        .compare(QLatin1String("Updates.xml"), Qt::CaseInsensitive) == 0;
}

// QUrl keeps schemes and hosts in lower case.
bool isSameOrigin(const QUrl &lhs, const QUrl &rhs)
{
    return lhs.scheme() == rhs.scheme() && lhs.host() == rhs.host() && portOf(lhs) == portOf(rhs);
}

} // namespace

// A connection that breaks off after the toolkit sent the request again can
// end the reply without an error, short of its length.
static bool isCutShort(const QNetworkReply &reply, const Data &data)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    // The length of an encoded body is not the length of what it decodes to.
    if (!length.isValid() || reply.hasRawHeader("Content-Encoding"))
        return false;
    return data.file->pos() < data.resumeOffset + length.toLongLong();
}

bool Downloader::openTarget(Data *data)
{
    const QString target = data->taskItem.value(TaskRole::TargetFile).toString();
    std::unique_ptr<QFile> file;
    bool opened = false;
    if (target.isEmpty()) {
        auto temporary = std::make_unique<QTemporaryFile>();
        temporary->setAutoRemove(false);
        opened = temporary->open();
        file = std::move(temporary);
    } else {
        file = std::make_unique<QFile>(target);
        if (file->exists() && !QFileInfo(target).isFile()) {
            reportException(TaskException(
                tr("Target file \"%1\" already exists but is not a file.").arg(target)));
            return false;
        }
        opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    if (!opened) {
        reportException(TaskException(tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(file->fileName()), file->errorString())));
        return false;
    }
    data->file = std::move(file);
    return true;
}

bool Downloader::writeBlock(Data *data, const QByteArray &block)
{
    QFile *file = data->file.get();
    const char *bytes = block.constData();
    qint64 remaining = block.size();
    while (remaining > 0) {
        const qint64 written = file->write(bytes, remaining);
        if (written <= 0) {
            reportException(TaskException(tr("Writing to file \"%1\" failed: %2")
                .arg(QDir::toNativeSeparators(file->fileName()), file->errorString())));
            return false;
        }
        bytes += written;
        remaining -= written;
    }

    data->observer->addSample(block.size());
    data->observer->addBytesTransfered(block.size());
    data->receivedInWindow += block.size();
    m_receivedInWindow += block.size();
    if (isChecksumFile(*file))
        data->observer->setExpectedSha1(QByteArray(block.constData(), block.size()));
    else
        m_checksums->add(data->observer.get(), block);
    // Only bytes beyond what the file held before count as progress: a server
    // that starts the file over and breaks off at the same place never gets there.
    data->furthestWritten = qMax(data->furthestWritten, file->pos());
    return true;
}

void Downloader::restartFile(Data *data)
{
    if (data->file) {
        data->file->seek(0);
        data->file->resize(0);
    }
    m_checksums->waitForDone(data->observer.get());
    data->observer->resetCheckSumData();
    data->observer->setBytesTransfered(0);
    data->observer->setBytesToTransfer(0);
    data->resumeOffset = 0;
}

void Downloader::onReadyRead()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data *data = it->second.get();

    // An error page is not the file; never let it overwrite the target. It is
    // read all the same, so that its reply can finish and report the error.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
        reply->skip(reply->bytesAvailable());
        return;
    }

    if (!data->file && !openTarget(data))
        return;
    if (!data->file->isOpen()) {
        reportException(TaskException(tr("File \"%1\" not open for writing: %2")
            .arg(QDir::toNativeSeparators(data->file->fileName()), data->file->errorString())));
        return;
    }

    if (data->resumed) {
        data->resumed = false;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            qCDebug(lcServer).noquote() << "Download was resumed. Server does not support Range requests for"
                << QLatin1Char('"') + QUrl(data->taskItem.source()).fileName(QUrl::FullyDecoded) + QLatin1Char('"')
                << "- restarting download the file from beginning.";
            restartFile(data);
        }
    }

    // A catalogue is read whole later on: one larger than is read is not
    // fetched further, and what came of it goes.
    if (isCatalogue(data->taskItem)) {
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const qint64 size = std::max(announced > 0 ? data->resumeOffset + announced : 0,
                                     data->file->pos() + reply->bytesAvailable());
        QString refusal;
        if (!checkXmlFileSize(size, withoutUserInfo(data->taskItem.requestedSource()), &refusal)) {
            if (m_catalogueFailuresTolerated) {
                const QString target = data->file->fileName();
                disconnectNetworkReply(reply);
                reply->abort();
                qCWarning(lcServer).noquote() << refusal;
                dropCatalogue(reply, refusal);
                QFile::remove(target);
            } else {
                refuse(reply, refusal);
            }
            return;
        }
    }
    if (!fitsSizeBound(reply, data))
        return;

    // Progress signals are throttled; a stall right after a burst must still
    // know the total to resume with a range.
    if (data->observer->bytesToTransfer() <= 0) {
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > 0)
            data->observer->setBytesToTransfer(data->resumeOffset + length);
    }

    const bool redirected = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
    // Each block is handed on to the checksum thread as it is; blocks of a
    // bounded size come from the heap's free chunks instead of fresh pages.
    while (reply->bytesAvailable() > 0) {
        const QByteArray block = reply->read(BlockSize);
        if (block.isEmpty())
            break;
        if (!writeBlock(data, block))
            return;
        if (redirected)
            continue;
        if (m_progressInBytes) {
            quint64 total = m_finishedBytes;
            for (const auto &download : m_downloads)
                total += quint64(download.second->observer->bytesTransfered());
            emit progressChanged(total);
        } else {
            const int count = int(m_items.size());
            m_promise->setProgressValueAndText(count ? m_finishedCount * 100 / count : 0,
                data->observer->progressText());
        }
    }
}

void Downloader::onFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply->error() != QNetworkReply::NoError)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data *data = it->second.get();

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!testCanceled() && redirect.isValid()) {
        const QUrl origin = reply->url();
        QUrl target = origin.resolved(redirect.toUrl());
        const QList<QUrl> chain = m_redirects.values(reply);
        if (chain.contains(target)) {
            if (data->file)
                data->file->close();
            reportException(TaskException(tr("Redirect loop detected for \"%1\".")
                .arg(withoutUserInfo(target.toString()))));
            return;
        }
        if (data->file)
            data->file->remove();
        if (!isRedirectAllowed(origin, target)) {
            reportException(TaskException(tr("Redirect from \"%1\" to \"%2\" refused.")
                .arg(origin.toString(QUrl::RemoveUserInfo), target.toString(QUrl::RemoveUserInfo))));
            return;
        }
        FileTaskItem item = data->taskItem;
        if (!item.value(TaskRole::RequestedSource).isValid())
            item.setValue(TaskRole::RequestedSource, item.source());
        if (chain.size() >= MaxRedirects) {
            reportException(TaskException(tr("Cannot download \"%1\": it is redirected more than %2 times.")
                .arg(withoutUserInfo(item.requestedSource()))
                .arg(MaxRedirects)));
            return;
        }
        if (!isSameOrigin(origin, target)) {
            // Credentials belong to the origin they were given for.
            target.setUserInfo(QString());
            item.setValue(TaskRole::Authenticator, QVariant());
        }
        item.setValue(TaskRole::SourceFile, target.toString());
        if (QNetworkReply *next = startDownload(item)) {
            for (const QUrl &url : chain)
                m_redirects.insert(next, url);
            m_redirects.insert(next, target);
        }
        m_redirects.remove(reply);
        m_checksums->waitForDone(data->observer.get());
        m_downloads.erase(reply);
        reply->deleteLater();
        return;
    }

    // A download without a body still yields its (empty) file.
    if (!data->file && !openTarget(data))
        return;
    QFile *file = data->file.get();
    if (file->isOpen()) {
        if (!fitsSizeBound(reply, data))
            return;
        if (reply->bytesAvailable() > 0 && !writeBlock(data, reply->readAll()))
            return;
        // Left to the deadline, like a connection closed with an error.
        if (isCutShort(*reply, *data)) {
            m_lastErrorText = tr("Connection closed before the whole file arrived");
            return;
        }
        if (!file->flush()) {
            reportException(TaskException(tr("Writing to file \"%1\" failed: %2")
                .arg(QDir::toNativeSeparators(file->fileName()), file->errorString())));
            return;
        }
        file->close();
    }
    const QString fileName = file->fileName();

    if (!data->observer->expectedSha1().isEmpty())
        data->taskItem.setValue(TaskRole::Checksum, data->observer->expectedSha1());
    data->observer->setDownloadFinished(true);
    m_checksums->waitForDone(data->observer.get());
    m_promise->addResult(FileTaskResult(fileName, data->observer->checkSum(), data->taskItem));
    emit fileDownloaded(QFileInfo(fileName).fileName(),
        data->taskItem.value(TaskRole::DisplayName).toString());

    ++m_finishedCount;
    // A finished request gives its memory back at once.
    m_finishedBytes += quint64(data->observer->bytesTransfered());
    disconnectNetworkReply(reply);
    m_redirects.remove(reply);
    m_downloads.erase(reply);
    reply->deleteLater();
    startPendingDownloads();
    if (isRunDone() || testCanceled())
        finishRun();
}

// Stops a reply and fails the run; what came of its file goes.
void Downloader::refuse(QNetworkReply *reply, const QString &text)
{
    const QString target = m_downloads.at(reply)->file->fileName();
    disconnectNetworkReply(reply);
    reply->abort();
    stopDownloadDeadlineTimer();
    reportException(TaskException(text));
    emit finished();
    m_downloadResumed = false;
    QFile::remove(target);
}

// Whether the file, with what the reply holds ready for it, stays within
// the size its package announces. A reply that would pass it is refused
// before any of that is written.
bool Downloader::fitsSizeBound(QNetworkReply *reply, const Data *data)
{
    QString refusal;
    if (ArchiveSizeBound::fits(data->taskItem, data->file->fileName(),
                               data->file->pos() + reply->bytesAvailable(), &refusal)) {
        return true;
    }
    refuse(reply, refusal);
    return false;
}

// A catalogue that cannot be had leaves its repository out, not the run;
// its result carries no file, only the reason.
void Downloader::dropCatalogue(QNetworkReply *reply, const QString &reason)
{
    disconnectNetworkReply(reply);
    m_redirects.remove(reply);
    const auto it = m_downloads.find(reply);
    m_checksums->waitForDone(it->second->observer.get());
    FileTaskResult dropped(QString(), QByteArray(), it->second->taskItem);
    dropped.setValue(TaskRole::ErrorText, reason);
    m_promise->addResult(dropped);
    m_downloads.erase(it);
    reply->deleteLater();
    startPendingDownloads();
    if (isRunDone())
        finishRun();
    m_downloadResumed = false;
}

// The file as requested, and what it is for where the item says.
QString Downloader::networkErrorText(const Data *data, const QString &errorText) const
{
    const QString source = data->taskItem.requestedSource();
    const QString description = data->taskItem.value(TaskRole::Description).toString();
    if (description.isEmpty()) {
        return withoutUserInfo(tr("Network error while downloading '%1': %2.")
            .arg(source, withoutFullStop(errorText)));
    }
    return withoutUserInfo(tr("Network error while downloading '%1' for %2: %3.")
        .arg(source, description, withoutFullStop(errorText)));
}

void Downloader::errorOccurred(QNetworkReply::NetworkError code)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    switch (code) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::AuthenticationRequiredError:
        if (reply)
            m_lastErrorText = reply->errorString();
        return;
    default:
        break;
    }

    if (!reply) {
        stopDownloadDeadlineTimer();
        reportException(TaskException(
            tr("Unknown network error while downloading \"%1\".").arg(int(code))));
        m_downloadResumed = false;
        return;
    }
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    const Data *data = it->second.get();
    const QString source = data->taskItem.source();

    if (m_catalogueFailuresTolerated && isCatalogue(data->taskItem)) {
        const QString text = networkErrorText(data, reply->errorString());
        qCWarning(lcServer) << text;
        dropCatalogue(reply, text);
        return;
    }

    if (m_downloadResumed) {
        m_lastErrorText = reply->errorString();
        disconnectUnfinishedReplies();
        return;
    }

    stopDownloadDeadlineTimer();
    const QString text = networkErrorText(data, reply->errorString());
    if (source.contains(QLatin1String("_meta"), Qt::CaseInsensitive))
        reportException(MetaDownloadException(text));
    else
        reportException(TaskException(text));
    emit finished();
    m_downloadResumed = false;
}

void Downloader::onSslErrors(const QList<QSslError> &sslErrors)
{
    for (const QSslError &error : sslErrors)
        qCWarning(lcServer) << "SSL error:" << error.errorString();
}

void Downloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    const auto it = m_downloads.find(reply);
    if (it != m_downloads.end()) {
        Data *data = it->second.get();
        if (!m_downloadResumed) {
            data->observer->setBytesToTransfer(bytesTotal);
            data->observer->setBytesTransfered(bytesReceived);
        } else {
            data->observer->setBytesToTransfer(data->resumeOffset + bytesTotal);
        }
    }
    runDownloadDeadlineTimer();
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || !authenticator)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data *data = it->second.get();

    const QAuthenticator stored = data->taskItem.value(TaskRole::Authenticator).value<QAuthenticator>();
    // Offered once per request; the item keeps them for the archive that
    // follows its checksum file.
    if (!stored.user().isEmpty() && !data->credentialsOffered) {
        authenticator->setUser(stored.user());
        authenticator->setPassword(stored.password());
        data->credentialsOffered = true;
        return;
    }

    data->taskItem.setValue(TaskRole::Authenticator, QVariant::fromValue(*authenticator));
    AuthenticationRequiredException exception(AuthenticationRequiredException::Server,
        QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
            .arg(authenticator->realm(), reply->url().host(QUrl::FullyDecoded)));
    exception.setFileTaskItem(data->taskItem);
    reportException(exception);
}

void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *)
{
    AuthenticationRequiredException exception(AuthenticationRequiredException::Proxy,
        QCoreApplication::translate("AuthenticationRequiredException", "Proxy requires authentication."));
    exception.setProxy(proxy);
    reportException(exception);
}

void Downloader::onTimeout()
{
    if (testCanceled())
        finishRun();
    else
        checkLowSpeed();
}

// At the end of each low-speed window: the run fails when its transfers,
// finished ones included, together brought too few bytes, naming the
// unfinished one that brought fewest.
void Downloader::checkLowSpeed()
{
    if (m_lowSpeedWindow.elapsed() < qint64(m_lowSpeedTime) * 1000)
        return;
    const Data *slowest = nullptr;
    for (const auto &download : m_downloads) {
        const Data *data = download.second.get();
        if (!data->observer->downloadFinished()
                && (!slowest || data->receivedInWindow < slowest->receivedInWindow)) {
            slowest = data;
        }
    }
    if (slowest && m_receivedInWindow < LowSpeedLimit * m_lowSpeedTime) {
        disconnectUnfinishedReplies();
        return failStalledDownload(slowest, tr("fewer than %1 bytes arrived in %2 seconds")
            .arg(LowSpeedLimit * m_lowSpeedTime).arg(m_lowSpeedTime));
    }
    restartLowSpeedWindow();
}

void Downloader::restartLowSpeedWindow()
{
    m_lowSpeedWindow.start();
    m_receivedInWindow = 0;
    for (const auto &download : m_downloads)
        download.second->receivedInWindow = 0;
}

void Downloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_deadlineTimer.timerId())
        return QObject::timerEvent(event);

    disconnectUnfinishedReplies();
    for (const auto &download : m_downloads) {
        Data *data = download.second.get();
        if (data->observer->downloadFinished())
            continue;
        // A network that never returns ends the run.
        if (m_downloadPaused)
            return failStalledDownload(data);
        if (data->furthestAtResume < 0)
            continue;
        // A server that breaks off after a few bytes on every request would
        // hold the run for hours, a resume at a time.
        if (data->furthestWritten - data->furthestAtResume < MinResumeProgress)
            ++data->resumesWithoutProgress;
        else
            data->resumesWithoutProgress = 0;
        if (data->resumesWithoutProgress >= MaxResumesWithoutProgress)
            return failStalledDownload(data);
    }
    resumeDownload();
}

void Downloader::failStalledDownload(const Data *data, const QString &reason)
{
    stopDownloadDeadlineTimer();
    const QString errorText = !reason.isEmpty() ? reason
        : m_lastErrorText.isEmpty() ? tr("No data received") : m_lastErrorText;
    reportException(TaskException(networkErrorText(data, errorText)));
    m_downloadResumed = false;
    emit finished();
}

} // namespace Karvo
