/*
 * Copies each item's source to its target in blocks and feeds the same blocks to a hash, all in
 * one pass over the data. A block must pass the size bound before it is written; after that the
 * observer takes it for speed, progress and checksum. Each copied file gives one result on the
 * promise, and the first error ends the run for all remaining items.
 */
#include "copyfiletask.h"

#include <metadata/archivesizebound.h>
#include <metadata/filetaskobserver.h>
#include <metadata/taskexception.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <memory>

namespace Karvo {

namespace {

constexpr qint64 BlockSize = 32768;

// Writes all of data, repeating partial writes.
bool writeAll(QFile *file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file->write(data, size);
        // A write that takes nothing counts as a failure too, as repeating it might never end.
        if (written <= 0)
            return false;
        // If 20000 of 32768 bytes were taken, the next pass offers the remaining 12768.
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

CopyFileTask::CopyFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{
}

CopyFileTask::CopyFileTask(const QList<FileTaskItem> &items)
{
    setTaskItems(items);
}

CopyFileTask::CopyFileTask(const QString &source)
    : AbstractFileTask(source)
{
}

CopyFileTask::CopyFileTask(const QString &source, const QString &target)
    : AbstractFileTask(source, target)
{
}

// When set, doTask() emits the bytes copied over all items; otherwise the promise gets the value
// and text of the current file alone.
void CopyFileTask::setProgressValueInBytes(bool inBytes)
{
    m_progressValueInBytes = inBytes;
}

void CopyFileTask::doTask(QPromise<FileTaskResult> &promise)
{
    const QList<FileTaskItem> items = taskItems();
    promise.start();

    // The exception has to come before finish(), because a finished promise ignores it.
    const auto fail = [&promise](const QString &message) {
        promise.setException(TaskException(message));
        promise.finish();
    };

    if (items.isEmpty())
        return fail(tr("Invalid task item count."));

    QByteArray buffer(BlockSize, Qt::Uninitialized);
    quint64 copied = 0;
    // The item is a copy, since a checksum read from a ".sha1" file is set on it before it goes
    // into the result.
    for (FileTaskItem item : items) {
        // A canceled run leaves the remaining targets untouched.
        if (promise.isCanceled())
            break;

        FileTaskObserver observer(QCryptographicHash::Sha1);

        QFile source(item.source());
        if (!source.open(QIODevice::ReadOnly)) {
            return fail(tr("Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(source.fileName()), source.errorString()));
        }
        observer.setBytesToTransfer(source.size());

        std::unique_ptr<QFile> target;
        bool opened = false;
        const QString targetPath = item.value(TaskRole::TargetFile).toString();
        if (targetPath.isEmpty()) {
            auto temporary = std::make_unique<QTemporaryFile>();
            // The file must outlive this object, as the result hands its path on.
            temporary->setAutoRemove(false);
            opened = temporary->open();
            target = std::move(temporary);
        } else {
            target = std::make_unique<QFile>(targetPath);
            opened = target->open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
        if (!opened) {
            return fail(tr("Cannot open file \"%1\" for writing: %2")
                .arg(QDir::toNativeSeparators(target->fileName()), target->errorString()));
        }
        const auto writeFailed = [&]() {
            fail(tr("Writing to file \"%1\" failed: %2")
                .arg(QDir::toNativeSeparators(target->fileName()), target->errorString()));
        };

        const bool isChecksumFile = target->fileName().endsWith(QLatin1String(".sha1"));
        qint64 itemCopied = 0;
        // The end is where a read gives nothing: a pipe has no size, and a
        // file that shrank, or reports more than it holds, never reaches
        // the end it announced.
        while (!promise.isCanceled()) {
            promise.suspendIfRequested();

            const qint64 read = source.read(buffer.data(), buffer.size());
            if (read <= 0)
                break;
            QString refusal;
            // The bound is asked about the size the file would reach: with 65536 bytes copied and
            // 1000 just read it sees 66536. A refused block is never written, and the partial
            // target goes.
            if (!ArchiveSizeBound::fits(item, target->fileName(), itemCopied + read, &refusal)) {
                target->remove();
                return fail(refusal);
            }
            if (!writeAll(target.get(), buffer.constData(), read))
                return writeFailed();

            observer.addSample(read);
            observer.timerEvent(nullptr);
            observer.addBytesTransfered(read);

            // Wraps the buffer without copying, so it is good only until the next read. The
            // expected checksum is needed after the loop and therefore gets a deep copy.
            const QByteArray block = QByteArray::fromRawData(buffer.constData(), read);
            if (isChecksumFile)
                observer.setExpectedSha1(QByteArray(block.constData(), block.size()));
            else
                observer.addCheckSumData(block);

            itemCopied += read;
            copied += read;
            if (m_progressValueInBytes)
                emit progressChanged(copied);
            else
                promise.setProgressValueAndText(observer.progressValue(), observer.progressText());
        }

        // The loop ends alike on the end of the data and on a failed read; only the error state
        // tells them apart.
        if (source.error() != QFileDevice::NoError) {
            return fail(tr("Reading from file \"%1\" failed: %2")
                .arg(QDir::toNativeSeparators(source.fileName()), source.errorString()));
        }
        // Compares with the size the file has now: 100000 bytes copied from a file that has since
        // shrunk to 90000 is an error. A canceled copy is short by intent, and a sequential source
        // has no size to compare.
        if (!promise.isCanceled() && !source.isSequential() && itemCopied != source.size()) {
            return fail(tr("File \"%1\" changed while it was being copied.")
                .arg(QDir::toNativeSeparators(source.fileName())));
        }
        // Closing flushes what is still buffered, so a full disk may show only here, and the error
        // is checked afterwards.
        target->close();
        if (target->error() != QFileDevice::NoError)
            return writeFailed();

        if (!observer.expectedSha1().isEmpty())
            item.setValue(TaskRole::Checksum, observer.expectedSha1());

        promise.addResult(FileTaskResult(target->fileName(), observer.checkSum(), item));
        emit fileDownloaded(QFileInfo(target->fileName()).fileName(),
            item.value(TaskRole::DisplayName).toString());
    }
    promise.finish();
}

} // namespace Karvo
