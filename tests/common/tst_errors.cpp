/*
 * Checks that a Karvo::Error thrown in a QtConcurrent worker reaches the waiting thread with its
 * own type and text; an exception not derived from QException would arrive as QUnhandledException
 * instead.
 */
#include "testregistry.h"

#include <common/errors.h>

#include <QFuture>
#include <QtConcurrent>
#include <QTest>

class TstErrors : public QObject
{
    Q_OBJECT

private slots:
    void crossesFuturesAsItself()
    {
        QFuture<int> future = QtConcurrent::run([]() -> int {
            throw Karvo::Error(QStringLiteral("Cannot open \"x\""));
        });
        try {
            // Rethrows the worker's exception in this thread.
            future.waitForFinished();
            QFAIL("no exception");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot open \"x\""));
            QCOMPARE(QByteArray(error.what()), QByteArray("Cannot open \"x\""));
        }
    }
};

KARVO_TEST(TstErrors)
#include "tst_errors.moc"
