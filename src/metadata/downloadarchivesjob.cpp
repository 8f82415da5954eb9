/*
 * Fetches archives through one downloader per URL scheme, starting each with the checksum files.
 * The downloaders' signals come back through queued slots, which register files, gather progress
 * and decide when the job ends. With archives to fetch, the job succeeds only when every
 * downloader has its data and no component was missing. The success flag then decides what the
 * destructor does with the files and folders recorded during setup.
 */
#include "downloadarchivesjob.h"

#include "archivesizebound.h"
#include "downloader.h"
#include "filetaskobserver.h"

#include <common/binaryformatenginehandler.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <components/component.h>
#include <core/packagemanagercore.h>
#include <updater/filedownloaderfactory.h>

#include <QAuthenticator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>
#include <QUrl>

namespace Karvo {

using ZvUpdater::FileDownloader;

namespace {

constexpr int ProgressInterval = 300;
constexpr qint64 SpeedDelay = 8000;

} // namespace

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core, const QString &objectName)
    : Job(core)
    , m_core(core)
{
    setCapabilities(Cancelable);
    setObjectName(objectName);
}

// A run that did not succeed leaves nothing of what it fetched: its
// transfers end first, then every file they wrote goes.
DownloadArchivesJob::~DownloadArchivesJob()
{
    for (FileDownloader *downloader : std::as_const(m_downloaders))
        downloader->reset();
    if (m_succeeded)
        return;
    for (const QString &path : std::as_const(m_targets)) {
        QFile file(path);
        // Targets are recorded before their transfers start, so some may never have been written.
        // A file that cannot be removed is only logged, and the others are still tried.
        if (QFileInfo(path).isFile() && !file.remove()) {
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot remove file \"%1\": %2")
                .arg(QDir::toNativeSeparators(path), file.errorString());
        }
    }
    // rmdir() takes only empty folders, so a folder that holds anything else stays.
    for (const QString &folder : std::as_const(m_madeFolders))
        QDir().rmdir(folder);
}

int DownloadArchivesJob::numberOfDownloads() const
{
    return m_numberOfDownloads;
}

void DownloadArchivesJob::setArchivesToDownload(const QList<std::pair<QString, QString>> &archives)
{
    m_archivesToDownload = archives;
}

void DownloadArchivesJob::setExpectedTotalSize(quint64 size)
{
    m_expectedTotalSize = size;
}

void DownloadArchivesJob::doStart()
{
    // The clock behind the average speed, started before the first request.
    m_elapsed.start();
    m_numberOfDownloads = 0;
    fetchArchives();
}

void DownloadArchivesJob::doCancel()
{
    // Set so that an abort still reported by a downloader does not finish the job a second time:
    // downloadAborted() returns once it sees the flag.
    m_canceled = true;
    for (FileDownloader *downloader : std::as_const(m_downloaders))
        downloader->reset();
    emitFinishedWithError(JobError::Canceled, tr("Download canceled."));
}

void DownloadArchivesJob::fetchArchives()
{
    if (m_archivesToDownload.isEmpty()) {
        m_succeeded = true;
        emitFinished();
        return;
    }
    // On false the job has already finished with its error, so nothing more may be emitted here.
    if (!setupDownloaders())
        return;
    // An unsupported scheme has returned above, so no downloader means that no archive had a known
    // component. If only some are missing, the rest are fetched first and downloadCompleted()
    // reports the failure.
    if (m_downloaders.isEmpty()) {
        finishWithError(m_missingComponents.join(QLatin1Char('\n')));
        return;
    }

    // Queued connections run the slots from the event loop, so a slot that ends the job does not
    // run inside the downloader's own emit.
    for (FileDownloader *downloader : std::as_const(m_downloaders)) {
        connect(downloader, &FileDownloader::downloadAborted, this,
                &DownloadArchivesJob::downloadAborted, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::setProcessedAmount, this,
                &DownloadArchivesJob::setTotalProcessedAmount, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::sha1DownloadFinished, this,
                &DownloadArchivesJob::sha1DownloadFinished, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::registerFile, this,
                &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::fileDownloaded, this,
                &DownloadArchivesJob::fileDownloaded, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::retryFileDownload, this,
                &DownloadArchivesJob::retryFileDownload, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::downloadCompleted, this,
                &DownloadArchivesJob::downloadCompleted, Qt::QueuedConnection);
        connect(downloader, &FileDownloader::networkDisconnected, this,
                &DownloadArchivesJob::networkDisconnected, Qt::QueuedConnection);
    }
    // A loop of its own, so that every downloader is connected before the first one can signal
    // anything.
    for (FileDownloader *downloader : std::as_const(m_downloaders))
        downloader->download(FileDownloader::Sha1);
}

// Hands every archive's ".sha1" item to the downloader of its scheme; false
// when the job has finished because a scheme has no downloader. The archives
// of a package that announces its size share one bound.
bool DownloadArchivesJob::setupDownloaders()
{
    const QString query = m_core->value(QStringLiteral("UrlQueryString"));
    QHash<const Component *, std::shared_ptr<ArchiveSizeBound>> bounds;
    for (const auto &[archiveName, archiveUrl] : std::as_const(m_archivesToDownload)) {
        const QString directory = archiveName.section(QLatin1Char('/'), -2, -2);
        const Component *component =
            m_core->componentByName(PackageManagerCore::checkableName(directory));
        if (!component) {
            const QString text = tr("Cannot find component for %1.").arg(directory);
            emit outputTextChanged(text);
            m_missingComponents.append(text);
            continue;
        }

        // The suffix belongs to the path and so goes before the query: "data.7z" with the query
        // "k=1" becomes "data.7z.sha1?k=1".
        QString source = archiveUrl + QLatin1String(".sha1");
        if (!query.isEmpty())
            source += QLatin1Char('?') + query;
        const QUrl url(source);
        const QString scheme = url.scheme();
        FileDownloader *downloader = m_downloaders.value(scheme);
        if (!downloader) {
            downloader = ZvUpdater::FileDownloaderFactory::instance().create(scheme, this);
            if (!downloader) {
                const QString text = tr("Scheme %1 not supported (URL: %2).")
                    .arg(scheme, Downloader::withoutUserInfo(source));
                emit outputTextChanged(text);
                finishWithError(text);
                return false;
            }
            downloader->setPackageManagerCore(m_core);
            m_downloaders.insert(scheme, downloader);
        }

        QAuthenticator authenticator;
        authenticator.setUser(component->repositoryUserName());
        authenticator.setPassword(component->repositoryPassword());
        // The package's folder holds its archives; the metadata job makes
        // none for a package without meta data.
        const QString folder = component->localTempPath() + QLatin1Char('/') + component->name();
        // mkdir() also returns false for a folder that already exists. Only folders made here are
        // recorded, so the destructor leaves alone those that were there before.
        if (QDir().mkdir(folder))
            m_madeFolders.append(folder);
        const QString target = folder + QLatin1Char('/') + archiveName.section(QLatin1Char('/'), -1);
        // A local source is given as a plain path, and toLocalFile() leaves out the query added
        // above; other schemes keep the whole URL.
        FileTaskItem item(scheme == QLatin1String("file") ? url.toLocalFile() : source,
            target + QLatin1String(".sha1"));
        item.setValue(TaskRole::Name, archiveName);
        item.setValue(TaskRole::DisplayName, component->displayName());
        item.setValue(TaskRole::Description, describe(component));
        item.setValue(TaskRole::Authenticator, QVariant::fromValue(authenticator));
        // The first archive of a component creates the bound and later ones find it here, which is
        // what makes their sizes add up.
        if (!bounds.contains(component))
            bounds.insert(component, sizeBound(component));
        if (const std::shared_ptr<ArchiveSizeBound> &bound = bounds.value(component))
            item.setValue(TaskRole::SizeBound, QVariant::fromValue(bound));
        downloader->addFileItem(item);
        // Recorded before any transfer starts, so that a failed run can also remove files that
        // were only partly written.
        m_targets << target + QLatin1String(".sha1") << target;
    }
    return true;
}

void DownloadArchivesJob::sha1DownloadFinished()
{
    // Each downloader signals for itself, so the total is set only when the last of them has its
    // checksum files. timerEvent() reports no fraction while the total is 0.
    for (const FileDownloader *downloader : std::as_const(m_downloaders)) {
        if (!downloader->sha1Downloded())
            return;
    }
    setTotalAmount(m_expectedTotalSize);
}

void DownloadArchivesJob::retryFileDownload(const QString &fileName)
{
    // Fetching an archive again can push the bytes received past the expected total; timerEvent()
    // uses this flag to explain that.
    m_retried = true;
    emit outputTextChanged(tr("Hash verification error while downloading %1. This can be a "
                              "temporary error, retrying download.").arg(fileName));
}

void DownloadArchivesJob::registerFile(const FileTaskItem &item)
{
    // A queued signal can still arrive after a cancel, or after downloadCompleted() has cleared
    // the list, and must not register anything then.
    if (m_canceled || m_archivesToDownload.isEmpty())
        return;
    ++m_numberOfDownloads;
    // Drops the pending progress update; the next amount reported starts a new timer.
    if (m_progressTimerId != 0) {
        killTimer(m_progressTimerId);
        m_progressTimerId = 0;
    }
    const QString path = item.value(TaskRole::TargetFile).toString();
    BinaryFormatEngineHandler::instance()->registerResource(path,
        item.value(TaskRole::Name).toString());
    // The checksum path follows from the archive's path by the same suffix that setupDownloaders()
    // gave the target.
    emit hashDownloadReady(path + QLatin1String(".sha1"));
    emit fileDownloadReady(path);
}

void DownloadArchivesJob::fileDownloaded(const QString &fileName, const QString &componentName)
{
    emit outputTextChanged(tr("Archive \"%1\" downloaded for component %2.")
        .arg(fileName, componentName));
}

// A missing component fails the job once the others are in.
void DownloadArchivesJob::downloadCompleted()
{
    // With two schemes in use, the signal of the first to end returns here and that of the second
    // gets through.
    for (const FileDownloader *downloader : std::as_const(m_downloaders)) {
        if (!downloader->dataDownloded())
            return;
    }
    if (m_missingComponents.isEmpty()) {
        // From here on the destructor keeps the archives, and the folders made for them are
        // announced to the receivers of folderReady().
        m_succeeded = true;
        for (const QString &folder : std::as_const(m_madeFolders))
            emit folderReady(folder);
        emitFinished();
    } else {
        finishWithError(m_missingComponents.join(QLatin1Char('\n')));
    }
    m_archivesToDownload.clear();
}

// What the component's archives may hold, from the size its catalogue
// announces, or a fixed bound when it announces none; its refusals name the
// component and its repository.
std::shared_ptr<ArchiveSizeBound> DownloadArchivesJob::sizeBound(const Component *component)
{
    // A value that is absent or not a number leaves announced false; the 0 passed on then selects
    // the fixed limit of 2 GiB, 2147483648 bytes.
    bool announced = false;
    const qint64 size = component->value(QStringLiteral("CompressedSize")).toLongLong(&announced);
    return std::make_shared<ArchiveSizeBound>(describe(component), announced ? size : 0,
                                              UnannouncedSizeLimit);
}

// The component as errors about its archives name it.
QString DownloadArchivesJob::describe(const Component *component)
{
    return tr("component %1 from repository %2").arg(component->name(),
        Downloader::withoutUserInfo(component->repositoryUrl().toString()));
}

void DownloadArchivesJob::downloadAborted(JobError error, const QString &errorStr)
{
    // doCancel() has already finished the job, so an abort that was still queued is dropped.
    if (m_canceled)
        return;
    emitFinishedWithError(error, errorStr);
}

void DownloadArchivesJob::finishWithError(const QString &error)
{
    emitFinishedWithError(JobError::DownloadFailed, error);
}

void DownloadArchivesJob::setTotalProcessedAmount()
{
    scheduleProgress();
}

void DownloadArchivesJob::networkDisconnected()
{
    scheduleProgress();
}

// However many amounts arrive, progress is evaluated at most every 300 ms.
void DownloadArchivesJob::scheduleProgress()
{
    // A timer that is already running covers later amounts too, since timerEvent() reads the
    // counts only when it fires.
    if (m_progressTimerId == 0)
        m_progressTimerId = startTimer(ProgressInterval, Qt::CoarseTimer);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_progressTimerId)
        return;
    // The timer serves once: it is killed and its id reset to 0, which lets scheduleProgress()
    // start the next one.
    killTimer(m_progressTimerId);
    m_progressTimerId = 0;

    quint64 received = 0;
    for (const FileDownloader *downloader : std::as_const(m_downloaders))
        received += downloader->bytesReceived();
    setProcessedAmount(received);

    const quint64 total = totalAmount();
    // Past the total no fraction is emitted, as it would exceed 1: 110 bytes of an expected 100
    // would give 1.1. Returning here also keeps such amounts from downloadStatus(), which
    // subtracts received from total.
    if (total != 0 && double(received) > double(total)) {
        if (m_retried)
            emit downloadStatusChanged(tr("Redownloading packages due to previous verification errors."));
        return;
    }
    if (total != 0)
        emit progressChanged(double(received) / double(total));
    if (m_canceled)
        return;

    // When nothing has arrived since the last update the speed is 0, and downloadStatus() then
    // shows the remaining time as unknown.
    const quint64 speed = received != m_lastReceived ? bytesPerSecond(received) : 0;
    m_lastReceived = received;
    emit downloadStatusChanged(downloadStatus(received, total, speed));
}

// No speed for the first seconds: early figures say nothing.
quint64 DownloadArchivesJob::bytesPerSecond(quint64 received) const
{
    if (!m_elapsed.isValid() || m_elapsed.elapsed() <= SpeedDelay)
        return 0;
    // The average since doStart(), not the current rate. The milliseconds are divided as integers,
    // so 9500 ms count as 9 s and 18000000 bytes give 2000000 per second. The check above keeps
    // the divisor at 8 or more.
    return quint64(double(received) / double(m_elapsed.elapsed() / 1000));
}

QString DownloadArchivesJob::downloadStatus(quint64 received, quint64 total, quint64 bytesPerSecond)
{
    QString size;
    if (total != 0)
        size = FileTaskObserver::sizeOfTotalText(qint64(received), qint64(total));
    else if (received != 0)
        size = tr("%1 downloaded.").arg(humanReadableSize(qint64(received)));

    // Needs received to be no larger than total, because the unsigned difference would wrap
    // around. With 300 of 1000 bytes received at 100 per second, 7 seconds remain. A total or
    // speed of 0 allows no estimate and would divide by zero or mislead.
    const QString remaining = total != 0 && bytesPerSecond != 0
        ? FileTaskObserver::remainingTimeText(qint64((total - received) / bytesPerSecond))
        : FileTaskObserver::unknownTimeText();
    return tr("Downloading: ") + size + remaining;
}

} // namespace Karvo
