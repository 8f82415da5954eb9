/*
 * Feeds the process-wide progress coordinator with made-up parts and checks the percentage, label
 * and log messages that result. A part emits a fraction, which the coordinator weighs by the
 * part's share and adds to the other parts and to manual points. Because the coordinator is a
 * singleton, its state would leak from one test to the next, so init() and cleanup() reset it
 * around each of them. Tests that check the log start their capture only after any setup whose
 * messages should not count.
 */
#include "logcapture.h"
#include "testregistry.h"

#include <common/loggingutils.h>
#include <core/progresscoordinator.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::ProgressCoordinator;

namespace {

// One part of the progress, known to the coordinator by its object name.
class Part : public QObject
{
    Q_OBJECT

public:
    // With registered set to false the signal goes straight to the coordinator's slot, so the
    // report arrives from a sender that never gave a share.
    Part(const QString &name, double share, bool registered = true)
    {
        // The name is set before registering, since the coordinator tells its senders apart by it.
        setObjectName(name);
        if (registered)
            ProgressCoordinator::instance()->registerPartProgress(this, SIGNAL(progressChanged(double)), share);
        else
            connect(this, SIGNAL(progressChanged(double)), ProgressCoordinator::instance(), SLOT(partProgressChanged(double)));
    }

Q_SIGNALS:
    void progressChanged(double fraction);
};

const QString scInstallLog = QStringLiteral("qvr.installer.installlog");

} // namespace

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void instance()
    {
        QVERIFY(ProgressCoordinator::instance());
        QCOMPARE(ProgressCoordinator::instance(), ProgressCoordinator::instance());
        // The application owns the coordinator as its parent and deletes it at the end, so callers
        // must not delete it.
        QCOMPARE(ProgressCoordinator::instance()->parent(), QCoreApplication::instance());
    }

    void reset()
    {
        // The spy starts after the reset done by init(), which is why one signal is expected and
        // not two.
        QSignalSpy spy(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextResetNeeded);
        ProgressCoordinator::instance()->reset();
        QCOMPARE(spy.count(), 1);
    }

    void spinner()
    {
        Karvo::LoggingHandler::instance().setVerbose(true);
        // The sign before the number moves on with each call and starts over after four, so the
        // fifth line shows the slash again. The messages have to be announced before they are
        // printed, and one that never comes fails the test.
        for (const char *expected : { "[/ 10%]", "[- 20%]", "[\\ 30%]", "[| 40%]", "[/ 50%]" })
            QTest::ignoreMessage(QtDebugMsg, expected);
        for (int percent = 10; percent <= 50; percent += 10)
            ProgressCoordinator::instance()->printProgressPercentage(percent);
        Karvo::LoggingHandler::instance().setVerbose(false);
        ProgressCoordinator::instance()->printProgressPercentage(60);
    }

    // QTest calls this before every test function and every data row, and cleanup() after each, so
    // rows do not add up either.
    void init()
    {
        ProgressCoordinator::instance()->reset();
    }

    void cleanup()
    {
        ProgressCoordinator::instance()->reset();
    }

    void parts()
    {
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        const KarvoTest::LogCapture capture;
        Part whole(QStringLiteral("whole"), 1);
        emit whole.progressChanged(0.5);
        QCOMPARE(coordinator->progressInPercentage(), 50);
        emit whole.progressChanged(1);
        QCOMPARE(coordinator->progressInPercentage(), 100);
        // Reporting the same fraction again must not add to the total: a part's report replaces
        // its last one.
        emit whole.progressChanged(1);
        QCOMPARE(coordinator->progressInPercentage(), 100);
        QVERIFY(capture.messages().isEmpty());

        // After the reset the first part no longer counts, although the object still exists. The
        // new total is 0.5 * 1 + 0.5 * 0.5 = 0.75, so 75.
        coordinator->reset();
        Part first(QStringLiteral("first"), 0.5);
        Part second(QStringLiteral("second"), 0.5);
        emit first.progressChanged(1);
        emit second.progressChanged(0.5);
        QCOMPARE(coordinator->progressInPercentage(), 75);
    }

    void manualAndReservePoints()
    {
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        // Manual points show at once, reserve points are only held back, so the start is 10. The
        // parts share the remaining 80, which makes 10 + 80 = 90 when they are done. Fifty more
        // manual points would give 140, and the result is capped at 100.
        coordinator->addManualPercentagePoints(10);
        coordinator->addReservePercentagePoints(10);
        QCOMPARE(coordinator->progressInPercentage(), 10);
        Part whole(QStringLiteral("whole"), 1);
        emit whole.progressChanged(1);
        QCOMPARE(coordinator->progressInPercentage(), 90);
        coordinator->addManualPercentagePoints(50);
        QCOMPARE(coordinator->progressInPercentage(), 100);
    }

    void undoMode()
    {
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        Part install(QStringLiteral("install"), 1);
        emit install.progressChanged(0.6);
        QCOMPARE(coordinator->progressInPercentage(), 60);

        // Undoing counts down from the percentage reached so far. Starting at 60, a half finished
        // undo gives 60 * (1 - 0.5) = 30 and a finished one gives 0. The undo part registers after
        // the switch, with a full share of its own.
        coordinator->setUndoMode();
        Part undo(QStringLiteral("undo"), 1);
        const KarvoTest::LogCapture capture;
        emit undo.progressChanged(0.5);
        QCOMPARE(coordinator->progressInPercentage(), 30);
        emit undo.progressChanged(1);
        QCOMPARE(coordinator->progressInPercentage(), 0);
        QVERIFY(capture.texts(QtWarningMsg, scInstallLog).isEmpty());
    }

    void rejectedReports_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("warning");
        QTest::newRow("1.5") << 1.5 << true << QStringLiteral("The fraction is outside from possible value: 1.5");
        QTest::newRow("-0.1") << -0.1 << true << QStringLiteral("The fraction is outside from possible value: -0.1");
        // NaN fails every ordinary comparison, so a range check has to be written in a way that
        // rejects it as well.
        QTest::newRow("NaN") << qQNaN() << true << QStringLiteral("The fraction is outside from possible value: nan");
        QTest::newRow("infinity") << qInf() << true << QStringLiteral("The fraction is outside from possible value: inf");
        QTest::newRow("unregistered") << 0.5 << false
            << QStringLiteral("It seems that this sender was not registered in the right way:");
    }

    void rejectedReports()
    {
        QFETCH(double, fraction);
        QFETCH(bool, registered);
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        Part part(QStringLiteral("part"), 1, registered);
        // The valid part sets the total to 0.5 * 0.5, or 25 percent. A rejected report must leave
        // this value alone and write exactly one warning.
        Part other(QStringLiteral("other"), 0.5);
        emit other.progressChanged(0.5);

        const KarvoTest::LogCapture capture;
        emit part.progressChanged(fraction);
        QCOMPARE(coordinator->progressInPercentage(), 25);
        const QStringList warnings = capture.texts(QtWarningMsg, scInstallLog);
        QCOMPARE(warnings.size(), 1);
        QFETCH(QString, warning);
        // Only the beginning is compared, as the warning for an unregistered sender goes on after
        // the given text.
        QVERIFY2(warnings.first().startsWith(warning), qPrintable(warnings.first()));
    }

    void rounding_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("percentage");
        // Percentages are rounded to the nearest whole number, not cut off: 49.5 becomes 50 and
        // 49.4 becomes 49.
        QTest::newRow("49.5") << 0.495 << 50;
        QTest::newRow("49.4") << 0.494 << 49;
    }

    void rounding()
    {
        QFETCH(double, fraction);
        Part whole(QStringLiteral("whole"), 1);
        emit whole.progressChanged(fraction);
        // QTEST compares with the percentage column of the current row, so that value needs no
        // fetch.
        QTEST(ProgressCoordinator::instance()->progressInPercentage(), "percentage");
    }

    void labelAndDetailText()
    {
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        QSignalSpy details(coordinator, &ProgressCoordinator::detailTextChanged);
        coordinator->setLabelText(QStringLiteral("Installing"));
        QCOMPARE(coordinator->labelText(), QStringLiteral("Installing"));

        const KarvoTest::LogCapture capture;
        // Without its line breaks this text equals the current label, so the label stays and
        // nothing is logged. The detail signal is still sent and carries the text with the line
        // breaks.
        coordinator->emitLabelAndDetailTextChanged(QStringLiteral("Install\ning\n"));
        QCOMPARE(details.count(), 1);
        QCOMPARE(details.last().at(0).toString(), QStringLiteral("Install\ning\n"));
        QCOMPARE(coordinator->labelText(), QStringLiteral("Installing"));
        QVERIFY(capture.messages().isEmpty());

        // A text that differs becomes the new label and is logged once.
        coordinator->emitLabelAndDetailTextChanged(QStringLiteral("Removing"));
        QCOMPARE(coordinator->labelText(), QStringLiteral("Removing"));
        QCOMPARE(capture.texts(QtDebugMsg, scInstallLog), QStringList(QStringLiteral("Removing")));

        QSignalSpy status(coordinator, &ProgressCoordinator::additionalProgressStatusChanged);
        coordinator->emitAdditionalProgressStatus(QStringLiteral("1 of 2"));
        QCOMPARE(status.count(), 1);
    }

    void message()
    {
        // The text must come out as it is. Streaming a QString to qDebug() in the default way
        // would add outer quotes and escape the inner ones.
        QTest::ignoreMessage(QtDebugMsg, "Loading \"quoted\" text");
        ProgressCoordinator::printProgressMessage(QStringLiteral("Loading \"quoted\" text"));
    }
};

KARVO_TEST(tst_ProgressCoordinator)
#include "tst_progresscoordinator.moc"
