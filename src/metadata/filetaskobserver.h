/*
 * Offers a transfer one object to report to and its display one object to ask. Input comes through
 * the setters and add methods, and output through progressValue(), progressText() and the getters.
 * The text helpers are static, so they can format sizes and times without an observer and its
 * timer.
 */
#ifndef KARVO_FILETASKOBSERVER_H
#define KARVO_FILETASKOBSERVER_H

#include <metadata/observer.h>

#include <QCryptographicHash>

#include <array>

namespace Karvo {

// Watches one file transfer: byte counts, a running hash of the written
// bytes, the expected SHA-1 and the speed over the last 50 ticks.
class FileTaskObserver : public Observer
{
    Q_OBJECT

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    int progressValue() const override;
    QString progressText() const override;

    static QString progressText(qint64 bytesTransfered, qint64 bytesToTransfer,
        qint64 bytesPerSecond);
    static QString sizeOfTotalText(qint64 done, qint64 total);
    static QString unknownTimeText();
    static QString remainingTimeText(qint64 seconds);

    void timerEvent(QTimerEvent *event) override;

    void setBytesTransfered(qint64 bytes);
    void addBytesTransfered(qint64 bytes);
    qint64 bytesTransfered() const;

    void setBytesToTransfer(qint64 bytes);
    qint64 bytesToTransfer() const;

    void addSample(qint64 sample);

    void addCheckSumData(const QByteArray &data);
    void resetCheckSumData();
    // A hash by the algorithm given to the constructor; comparing it with expectedSha1() is left
    // to the caller.
    QByteArray checkSum() const;

    void setExpectedSha1(const QByteArray &sha1);
    QByteArray expectedSha1() const;

    void setDownloadFinished(bool finished);
    bool downloadFinished() const;

    void updateBytesDownloadedBeforeResume(qint64 bytes);
    void updateTotalBytesDownloadedBeforeResume();
    qint64 totalBytesDownloadedBeforeResume() const;

private:
    void init();

    // At 100 ms a tick, 50 samples cover about five seconds.
    static constexpr int SampleCount = 50;

    int m_timerId = -1;
    int m_timerInterval = 100;
    qint64 m_bytesTransfered = 0;
    qint64 m_bytesToTransfer = 0;
    qint64 m_bytesDownloadedBeforeResume = 0;
    qint64 m_totalBytesDownloadedBeforeResume = 0;
    std::array<qint64, SampleCount> m_samples = {};
    // Counts all ticks and is not wrapped at SampleCount; timerEvent() takes the remainder for the
    // slot and the count itself to see how many slots are filled.
    quint32 m_sampleIndex = 0;
    qint64 m_bytesPerSecond = 0;
    // Bytes added since the last tick, not yet part of the speed.
    qint64 m_currentSample = 0;
    QCryptographicHash m_hash;
    QByteArray m_expectedSha1;
    bool m_downloadFinished = false;
};

} // namespace Karvo

#endif // KARVO_FILETASKOBSERVER_H
