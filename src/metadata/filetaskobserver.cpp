/*
 * Turns the byte counts fed in by a transfer into a percentage, a speed and a status line, and
 * hashes the data on the way. Byte totals, speed samples and hash data come in through separate
 * calls, and none of them updates the others. A repeating timer turns the samples into a speed, so
 * the observer's thread has to process events or the speed stays at 0. The expected SHA-1, the
 * finished flag and the resume counts are only kept for the caller.
 */
#include "filetaskobserver.h"

#include <common/fileutils.h>

#include <numeric>

namespace Karvo {

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : m_hash(algorithm)
{
    init();
}

FileTaskObserver::~FileTaskObserver()
{
    if (m_timerId >= 0)
        killTimer(m_timerId);
}

void FileTaskObserver::init()
{
    m_timerId = -1;
    m_timerInterval = 100;
    m_bytesTransfered = 0;
    m_bytesToTransfer = 0;
    m_bytesDownloadedBeforeResume = 0;
    m_totalBytesDownloadedBeforeResume = 0;
    m_samples.fill(0);
    m_sampleIndex = 0;
    m_bytesPerSecond = 0;
    m_currentSample = 0;
    m_hash.reset();
    m_expectedSha1.clear();
    m_downloadFinished = false;
    m_timerId = startTimer(m_timerInterval, Qt::CoarseTimer);
}

int FileTaskObserver::progressValue() const
{
    // An unknown total would mean a division by zero, and more bytes than the total would pass
    // 100; both give 0. Otherwise 50 of 200 bytes gives 25.
    if (m_bytesToTransfer < 1 || m_bytesTransfered > m_bytesToTransfer)
        return 0;
    return int((m_bytesTransfered * 100) / m_bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    return progressText(m_bytesTransfered, m_bytesToTransfer, m_bytesPerSecond);
}

QString FileTaskObserver::progressText(qint64 bytesTransfered, qint64 bytesToTransfer,
    qint64 bytesPerSecond)
{
    QString text;
    if (bytesToTransfer >= 1)
        text = sizeOfTotalText(bytesTransfered, bytesToTransfer);
    else if (bytesTransfered >= 1)
        text = tr("%1 received.").arg(humanReadableSize(bytesTransfered));

    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += tr("(%1/sec)").arg(humanReadableSize(bytesPerSecond));

    // Without a total or a speed there is nothing to divide. With 400 of 1000 bytes done at 200 a
    // second, the line below passes 3 seconds on.
    if (bytesToTransfer < 1 || bytesPerSecond < 1)
        return text + unknownTimeText();
    return text + remainingTimeText((bytesToTransfer - bytesTransfered) / bytesPerSecond);
}

// "<done> of <total>", the unit written once when both share it.
QString FileTaskObserver::sizeOfTotalText(qint64 done, qint64 total)
{
    QString doneText = humanReadableSize(done);
    const QString totalText = humanReadableSize(total);
    // The unit keeps its leading space, so "10 MB" and "25 MB" become "10 of 25 MB", while texts
    // with different units stay whole.
    const QString unit = totalText.mid(totalText.indexOf(QLatin1Char(' ')));
    if (doneText.endsWith(unit))
        doneText.chop(unit.size());
    return tr("%1 of %2").arg(doneText, totalText);
}

QString FileTaskObserver::unknownTimeText()
{
    return tr(" - unknown time remaining.");
}

// Days and hours only when there are any; seconds only without minutes, and
// never 0.
QString FileTaskObserver::remainingTimeText(qint64 seconds)
{
    // Each unit is what remains after the larger ones: 93784 seconds is 1 day, 26 - 24 = 2 hours
    // and 1563 - 1440 - 120 = 3 minutes; the 4 seconds left are not shown.
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 - days * 24;
    const qint64 minutes = seconds / 60 - days * 1440 - hours * 60;
    const qint64 rest = seconds % 60;

    QString dayPart;
    if (days >= 1)
        dayPart = tr("%n day(s), ", nullptr, int(days));
    QString hourPart;
    if (hours >= 1)
        hourPart = tr("%n hour(s), ", nullptr, int(hours));
    QString minutePart;
    if (minutes >= 1)
        minutePart = tr("%n minute(s)", nullptr, int(minutes));
    QString secondPart;
    if (minutePart.isEmpty() && rest >= 0)
        secondPart = tr("%n second(s)", nullptr, int(qMax<qint64>(rest, 1)));

    return tr(" - %1%2%3%4 remaining.").arg(dayPart, hourPart, minutePart, secondPart);
}

void FileTaskObserver::timerEvent(QTimerEvent *)
{
    // The array is a ring: the 51st tick overwrites the first slot. A tick without data stores 0,
    // so a stalled transfer pulls the speed down.
    m_samples[m_sampleIndex % SampleCount] = m_currentSample;
    ++m_sampleIndex;
    m_bytesPerSecond = 0;
    m_currentSample = 0;

    // Until the ring is full only the filled slots count. After three ticks of 1000, 2000 and 3000
    // bytes the average is 2000, and with ten ticks a second the speed is 20000.
    const quint32 count = qMin<quint32>(m_sampleIndex, SampleCount);
    const qint64 average = std::accumulate(m_samples.cbegin(), m_samples.cbegin() + count,
        qint64(0)) / count;
    m_bytesPerSecond = qint64((1000.0 / m_timerInterval) * average);
}

void FileTaskObserver::setBytesTransfered(qint64 bytes)
{
    m_bytesTransfered = bytes;
}

void FileTaskObserver::addBytesTransfered(qint64 bytes)
{
    m_bytesTransfered += bytes;
}

qint64 FileTaskObserver::bytesTransfered() const
{
    return m_bytesTransfered;
}

void FileTaskObserver::setBytesToTransfer(qint64 bytes)
{
    m_bytesToTransfer = bytes;
}

qint64 FileTaskObserver::bytesToTransfer() const
{
    return m_bytesToTransfer;
}

void FileTaskObserver::addSample(qint64 sample)
{
    // Adds up, since several chunks may arrive within one tick; timerEvent() sets it back to 0.
    m_currentSample += sample;
}

void FileTaskObserver::addCheckSumData(const QByteArray &data)
{
    m_hash.addData(data);
}

void FileTaskObserver::resetCheckSumData()
{
    m_hash.reset();
}

QByteArray FileTaskObserver::checkSum() const
{
    return m_hash.result();
}

void FileTaskObserver::setExpectedSha1(const QByteArray &sha1)
{
    m_expectedSha1 = sha1;
}

QByteArray FileTaskObserver::expectedSha1() const
{
    return m_expectedSha1;
}

void FileTaskObserver::setDownloadFinished(bool finished)
{
    m_downloadFinished = finished;
}

bool FileTaskObserver::downloadFinished() const
{
    return m_downloadFinished;
}

void FileTaskObserver::updateBytesDownloadedBeforeResume(qint64 bytes)
{
    m_bytesDownloadedBeforeResume += bytes;
}

void FileTaskObserver::updateTotalBytesDownloadedBeforeResume()
{
    // Takes a snapshot: after additions of 300 and 200 it holds 500, and a later addition shows
    // only after the next call.
    m_totalBytesDownloadedBeforeResume = m_bytesDownloadedBeforeResume;
}

qint64 FileTaskObserver::totalBytesDownloadedBeforeResume() const
{
    return m_totalBytesDownloadedBeforeResume;
}

} // namespace Karvo
