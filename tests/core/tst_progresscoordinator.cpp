#include "testregistry.h"

#include <common/loggingutils.h>
#include <core/progresscoordinator.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::ProgressCoordinator;

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void instance()
    {
        QVERIFY(ProgressCoordinator::instance());
        QCOMPARE(ProgressCoordinator::instance(), ProgressCoordinator::instance());
        QCOMPARE(ProgressCoordinator::instance()->parent(), QCoreApplication::instance());
    }

    void reset()
    {
        QSignalSpy spy(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextResetNeeded);
        ProgressCoordinator::instance()->reset();
        QCOMPARE(spy.count(), 1);
    }

    void spinner()
    {
        Karvo::LoggingHandler::instance().setVerbose(true);
        for (const char *expected : { "[/ 10%]", "[- 20%]", "[\\ 30%]", "[| 40%]", "[/ 50%]" })
            QTest::ignoreMessage(QtDebugMsg, expected);
        for (int percent = 10; percent <= 50; percent += 10)
            ProgressCoordinator::instance()->printProgressPercentage(percent);
        Karvo::LoggingHandler::instance().setVerbose(false);
        ProgressCoordinator::instance()->printProgressPercentage(60);
    }

    void message()
    {
        QTest::ignoreMessage(QtDebugMsg, "Loading \"quoted\" text");
        ProgressCoordinator::printProgressMessage(QStringLiteral("Loading \"quoted\" text"));
    }
};

KARVO_TEST(tst_ProgressCoordinator)
#include "tst_progresscoordinator.moc"
