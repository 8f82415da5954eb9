/*
 * Runs libarchive on data that a client supplies. The read and seek callbacks emit a request and
 * wait in a local event loop for the answer, so slots such as addDataBlock() and cancel() run
 * while libarchive is still on the stack. m_buffer and m_lastPos carry the answers from the slots
 * to the callbacks; m_status and m_timedOut settle which reason is reported. extract() resets the
 * state, runs extractEntries() and emits finished().
 */
#include "extractworker.h"

#include "directoryguard.h"
#include "libarchivearchive_p.h"
#include "utf8localescope.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <archive_entry.h>

#include <memory>

namespace Karvo {

namespace {

// How long a read or seek waits for the client's answer.
constexpr int AnswerTimeout = 30000;

} // namespace

ExtractWorker::ExtractWorker(uid_t user)
    : m_user(user)
{
}

ExtractWorker::Status ExtractWorker::status() const
{
    // Atomic, so another thread may ask while the worker's own thread extracts.
    return Status(m_status.load());
}

// The client hears the outcome once the guard has removed what a failed
// extraction made.
void ExtractWorker::extract(const QString &dirPath, quint64 totalFiles, const QString &installation,
                            const std::shared_ptr<ExtractionBound> &bound)
{
    m_status = Unfinished;
    m_timedOut = false;
    m_lastPos = 0;
    const QString error = extractEntries(dirPath, totalFiles, installation, bound);
    // A canceled extraction returns an error text too, which would turn its status into Failure
    // without this test.
    if (m_status != Canceled)
        m_status = error.isEmpty() ? Success : Failure;
    emit finished(error);
}

QString ExtractWorker::extractEntries(const QString &dirPath, quint64 totalFiles, const QString &installation,
                                      const std::shared_ptr<ExtractionBound> &bound)
{
    if (totalFiles == 0)
        return tr("The file count for current archive is null!");

    // The worker's thread serves this archive alone.
    LibArchiveArchive::usePrivateUmask();
    const Utf8LocaleScope utf8Names;
    ReaderPtr reader(archive_read_new(), archive_read_free);
    LibArchiveArchive::configureReader(reader.get());
    WriterPtr diskWriter(LibArchiveArchive::createDiskWriter(), archive_write_free);

    const auto announce = [this](const QString &path) { emit currentEntryChanged(path); };
    // Each early return below destroys the guard unreleased, which removes the directories it made
    // as far as they are empty.
    DirectoryGuard guard(QFileInfo(dirPath).absoluteFilePath());
    LibArchiveArchive::Target target(dirPath, m_user, bound);
    target.installation = installation;
    // Reading the data turns this thread's events, which bring a cancel.
    target.canceled = [this] { return m_status == Canceled; };
    const QString targetError = LibArchiveArchive::prepareTarget(&guard, &target, announce);
    if (!targetError.isEmpty())
        return targetError;

    // The callbacks and their data must be set before the open, which already reads the first data
    // to recognise the format.
    archive_read_set_read_callback(reader.get(), &ExtractWorker::readCallback);
    archive_read_set_callback_data(reader.get(), this);
    archive_read_set_seek_callback(reader.get(), &ExtractWorker::seekCallback);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK)
        return tr("Cannot open archive for reading: %1").arg(readerError(reader.get()));

    quint64 completed = 0;
    int result;
    archive_entry *entry;
    while (true) {
        if (m_status == Canceled)
            return tr("Extract canceled.");
        result = archive_read_next_header(reader.get(), &entry);
        // Any result but ARCHIVE_OK ends the loop, a warning included; only ARCHIVE_EOF counts as
        // a proper end below.
        if (result != ARCHIVE_OK)
            break;
        const QString entryError = LibArchiveArchive::extractEntry(reader.get(), diskWriter.get(), entry,
                                                                   &target, announce);
        if (!entryError.isEmpty()) {
            // A cancel or a timeout while the entry's data is read comes back as an ordinary entry
            // error, so the real cause is looked up first.
            if (m_status == Canceled)
                return tr("Extract canceled.");
            return m_timedOut ? tr("Timeout while waiting for archive data.") : entryError;
        }
        // The total is only passed on: an archive with more or fewer entries than totalFiles still
        // succeeds.
        emit completedChanged(++completed, totalFiles);
        // Delivers a queued cancel() before the loop tests m_status again, even when the entry
        // needed no new data from the client.
        QCoreApplication::processEvents();
    }
    if (result != ARCHIVE_EOF)
        return tr("Cannot read entry header: %1").arg(readerError(reader.get()));
    const QString finishError = LibArchiveArchive::finishExtraction(diskWriter.get(), dirPath);
    if (!finishError.isEmpty())
        return finishError;
    // Only reached once finishExtraction() has succeeded; from here on the target's directories
    // stay.
    guard.release();
    target.keepClaimed = true;
    return QString();
}

void ExtractWorker::addDataBlock(QByteArray buffer)
{
    // Stored before the signal, which ends the wait in readCallback(). An empty buffer is an
    // answer as well: the callback then returns 0, which libarchive takes for the end of the data.
    m_buffer.append(buffer);
    emit dataReadyForRead();
}

void ExtractWorker::onFilePositionChanged(qint64 pos)
{
    m_lastPos = pos;
    emit seekReady();
}

void ExtractWorker::cancel()
{
    // Sets the status only. A wait in progress goes on until its answer or the timeout, and the
    // extraction notices the cancel after that.
    m_status = Canceled;
}

// Runs the thread's events until the client answers, the time is out, or the
// thread is asked to quit, which ends every loop on it at once.
ExtractWorker::Answer ExtractWorker::waitForAnswer(void (ExtractWorker::*answered)())
{
    Answer answer = Answer::None;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // With loop as their context, these connections end when it is destroyed, so a late answer
    // cannot reach a lambda whose captured locals are gone.
    connect(&timer, &QTimer::timeout, &loop, [&] {
        answer = Answer::TimedOut;
        loop.quit();
    });
    connect(this, answered, &loop, [&] {
        answer = answered == &ExtractWorker::seekReady ? Answer::Position : Answer::Data;
        loop.quit();
    });
    // The end of the data answers a read only; a seek goes on waiting for its position.
    if (answered == &ExtractWorker::dataReadyForRead) {
        connect(this, &ExtractWorker::dataAtEnd, &loop, [&] {
            answer = Answer::AtEnd;
            loop.quit();
        });
    }
    timer.start(AnswerTimeout);
    loop.exec();
    // None is left when the loop ended without an answer, as on a request to quit, and is reported
    // like a timeout. After a cancel the flag stays false, so that the cancel is named as the
    // reason.
    if (answer == Answer::TimedOut || answer == Answer::None)
        m_timedOut = m_status != Canceled;
    return answer;
}

// A wait that ended without an answer is the reason, whatever libarchive made of it.
QString ExtractWorker::readerError(archive *reader) const
{
    if (m_timedOut)
        return tr("Timeout while waiting for archive data.");
    if (m_status == Canceled)
        return tr("Extract canceled.");
    return LibArchiveArchive::errorStringWithCode(reader);
}

la_ssize_t ExtractWorker::readCallback(archive *reader, void *data, const void **block)
{
    auto worker = static_cast<ExtractWorker *>(data);
    if (!worker)
        return ARCHIVE_FATAL;
    // The previous block is dropped only now, because libarchive may use the memory it was handed
    // until it asks for the next block.
    worker->m_buffer.clear();
    *block = nullptr;
    // Emitted before waitForAnswer() connects to the answer, which must therefore arrive through
    // the event loop; one given within this emit would go unheard.
    emit worker->dataBlockRequested();
    switch (worker->waitForAnswer(&ExtractWorker::dataReadyForRead)) {
    case Answer::Data:
        *block = worker->m_buffer.constData();
        return la_ssize_t(worker->m_buffer.size());
    case Answer::AtEnd:
        return 0;
    default:
        archive_set_error(reader, -1, "%s", "Timeout while waiting for archive data");
        return ARCHIVE_FATAL;
    }
}

la_int64_t ExtractWorker::seekCallback(archive *reader, void *data, la_int64_t offset, int whence)
{
    auto worker = static_cast<ExtractWorker *>(data);
    if (!worker)
        return ARCHIVE_FATAL;
    // The client works out the target from offset and whence, as the worker knows neither size nor
    // position. It answers with the new absolute position, which libarchive expects as the result.
    emit worker->seekRequested(offset, whence);
    if (worker->waitForAnswer(&ExtractWorker::seekReady) != Answer::Position) {
        archive_set_error(reader, -1, "%s", "Timeout while waiting for archive data");
        return ARCHIVE_FATAL;
    }
    return worker->m_lastPos;
}

} // namespace Karvo
