/*
 * Tests the life cycle of Job with a small subclass whose work ends at once, after a delay or not
 * at all. start() only schedules the work; the event loop, or one of the wait functions, then runs
 * doStart(), and finished() closes the cycle. Cancelling and an expired time-out lead to the same
 * end, with an error set. Jobs on the stack turn auto-deletion off before they run.
 */
#include "testregistry.h"

#include <updater/job.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A job whose work ends after finishDelay milliseconds; a negative delay
// never ends on its own.
class TestJob : public Job
{
public:
    // By default the job ends only through cancel() or a time-out, which is what the cancellation
    // tests need.
    explicit TestJob(int finishDelay = -1, Capabilities capabilities = Cancelable)
        : m_finishDelay(finishDelay)
    {
        setCapabilities(capabilities);
    }

    using Job::emitFinishedWithError;
    using Job::setCapabilities;
    using Job::setError;
    using Job::setErrorString;
    using Job::setProcessedAmount;
    using Job::setTotalAmount;

    // The counters show how often the base class called the two hooks.
    int startCount = 0;
    int cancelCount = 0;

protected:
    void doStart() override
    {
        ++startCount;
        // A delay of 0 finishes inside doStart() itself, the earliest moment possible. For a
        // positive delay the job is the timer's context object, so nothing fires if the job is
        // deleted first.
        if (m_finishDelay == 0)
            emitFinished();
        else if (m_finishDelay > 0)
            QTimer::singleShot(m_finishDelay, this, [this] { emitFinished(); });
    }

    // Only counts and does not report the end; the finished() signal seen after a cancel therefore
    // comes from Job itself.
    void doCancel() override
    {
        ++cancelCount;
    }

private:
    int m_finishDelay;
};

} // namespace

class TstJob : public QObject
{
    Q_OBJECT

private slots:
    void startIsDeferred()
    {
        TestJob job(0);
        // The job lives on the stack, so it must not delete itself when it finishes. The same
        // holds for the other stack jobs below.
        job.setAutoDelete(false);
        QSignalSpy started(&job, &Job::started);

        job.start();
        // Nothing has happened yet because control has not returned to an event loop.
        QCOMPARE(job.startCount, 0);
        QCOMPARE(job.error(), 0);
        QCOMPARE(started.count(), 0);

        job.waitForStarted();
        QCOMPARE(job.startCount, 1);
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().value<Job *>(), &job);
    }

    // Cancelling sets error 1 and "Canceled" only if no error is present; an earlier error such as
    // 150278 and its text are kept. Without the capability nothing changes and finished() is not
    // emitted.
    void cancel_data()
    {
        QTest::addColumn<bool>("cancelable");
        QTest::addColumn<int>("earlierError");
        QTest::addColumn<QString>("earlierText");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<int>("finishedCount");

        QTest::newRow("cancelable") << true << 0 << QString()
                                    << 1 << QStringLiteral("Canceled") << 1;
        QTest::newRow("cancelable with earlier error")
            << true << 150278 << QStringLiteral("Cannot verify Hash")
            << 150278 << QStringLiteral("Cannot verify Hash") << 1;
        QTest::newRow("not cancelable") << false << 0 << QString() << 0 << QString() << 0;
    }

    void cancel()
    {
        QFETCH(bool, cancelable);
        QFETCH(int, earlierError);
        QFETCH(QString, earlierText);

        TestJob job(-1, cancelable ? Job::Cancelable : Job::Capabilities());
        job.setAutoDelete(false);
        job.setError(earlierError);
        job.setErrorString(earlierText);
        QSignalSpy finished(&job, &Job::finished);

        if (!cancelable) {
            QTest::ignoreMessage(QtDebugMsg,
                "The current job cannot be canceled, missing \"Cancelable\" capability.");
        }
        // The job was not started, yet a cancelable one must still report finished() once.
        job.cancel();

        QTEST(job.error(), "error");
        QTEST(job.errorString(), "errorString");
        QTEST(int(finished.count()), "finishedCount");
        QCOMPARE(job.cancelCount, cancelable ? 1 : 0);
    }

    // The bounds leave room for timer granularity below and slow machines above. With a time-out
    // of 500 ms, the wait must take between 450 and 3000 ms. A time-out of -1 sets no limit, so
    // the job with a delay of 300 ms ends by itself.
    void timeoutCancelsWait_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("finishDelay");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("minimumMs");
        QTest::addColumn<int>("maximumMs");

        QTest::newRow("never finishes, 500 ms time-out") << 500 << -1 << 1 << 450 << 3000;
        QTest::newRow("finishes before the time-out") << 2000 << 50 << 0 << 40 << 1500;
        QTest::newRow("no time-out") << -1 << 300 << 0 << 250 << 5000;
    }

    void timeoutCancelsWait()
    {
        QFETCH(int, timeout);
        QFETCH(int, finishDelay);

        TestJob job(finishDelay);
        job.setAutoDelete(false);
        job.setTimeout(timeout);
        QSignalSpy finished(&job, &Job::finished);

        QElapsedTimer elapsed;
        elapsed.start();
        job.start();
        job.waitForFinished();
        const qint64 ms = elapsed.elapsed();

        QTEST(job.error(), "error");
        // The text must go with the code: "Canceled" after a time-out, nothing after a normal end.
        QCOMPARE(job.errorString(), job.error() ? QStringLiteral("Canceled") : QString());
        QCOMPARE(finished.count(), 1);
        QFETCH(int, minimumMs);
        QFETCH(int, maximumMs);
        QVERIFY2(ms >= minimumMs && ms <= maximumMs, qPrintable(QString::number(ms)));
    }

    // Waiting for a job that has already finished must return at once. If it waited for another
    // signal, the time-out of 1000 ms would cancel the job, giving an error, a second finished()
    // and more than the 500 ms allowed.
    void waitAfterFinishedReturns()
    {
        TestJob job(0);
        job.setAutoDelete(false);
        job.setTimeout(1000);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        QTRY_COMPARE(finished.count(), 1);

        QElapsedTimer elapsed;
        elapsed.start();
        job.waitForFinished();
        QVERIFY(elapsed.elapsed() < 500);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job.error(), 0);
    }

    // A second start() must clear the finished state of the first run. Otherwise the second wait
    // would return early and the count would stay at 1.
    void restartedJobIsWaitedForAgain()
    {
        TestJob job(100);
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &Job::finished);

        job.start();
        job.waitForFinished();
        QCOMPARE(finished.count(), 1);

        job.start();
        job.waitForFinished();
        QCOMPARE(finished.count(), 2);
        QCOMPARE(job.startCount, 2);
    }

    void amounts()
    {
        TestJob job;
        job.setAutoDelete(false);
        QSignalSpy progress(&job, &Job::progress);
        QSignalSpy totalProgress(&job, &Job::totalProgress);

        // The total comes first because progress() passes it along with the processed amount, here
        // 5 of 10.
        job.setTotalAmount(10);
        job.setTotalAmount(10);
        job.setProcessedAmount(5);
        job.setProcessedAmount(5);

        // Repeated values are treated differently: each setTotalAmount() call signals, while a
        // setProcessedAmount() call with an unchanged amount does not.
        QCOMPARE(totalProgress.count(), 2);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first().at(1).value<quint64>(), quint64(5));
        QCOMPARE(progress.first().at(2).value<quint64>(), quint64(10));
        QCOMPARE(job.processedAmount(), quint64(5));
        QCOMPARE(job.totalAmount(), quint64(10));
    }

    void autoDelete_data()
    {
        QTest::addColumn<bool>("autoDelete");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void autoDelete()
    {
        QFETCH(bool, autoDelete);

        // The QPointer turns null once the job is deleted, which makes the moment of deletion
        // visible.
        QPointer<TestJob> job = new TestJob(10);
        job->setAutoDelete(autoDelete);
        bool aliveInReceiver = false;
        connect(job.data(), &Job::finished, this, [&](Job *finishedJob) {
            aliveInReceiver = !job.isNull() && finishedJob == job;
        });

        job->start();
        job->waitForFinished();
        QVERIFY(aliveInReceiver);
        // Even with auto-deletion on, the job outlives waitForFinished(), so a caller can still
        // read its error afterwards.
        QVERIFY(!job.isNull());

        // Deletion is only posted as an event, so it is delivered explicitly here instead of
        // relying on a return to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(job.isNull(), autoDelete);
        // Frees the job when auto-deletion is off; otherwise the pointer is null and delete does
        // nothing.
        delete job.data();
    }

    void capabilities()
    {
        TestJob job;
        job.setAutoDelete(false);
        QVERIFY(job.hasCapability(Job::Cancelable));
        // Replaces the whole set instead of adding to it, so an empty value takes Cancelable away.
        job.setCapabilities(Job::Capabilities());
        QVERIFY(!job.hasCapability(Job::Cancelable));
    }
};

KARVO_TEST(TstJob)
#include "tst_job.moc"
