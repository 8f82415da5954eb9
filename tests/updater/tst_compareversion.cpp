/*
 * Checks version comparison against a table of pairs, with -1, 0 or 1 as the exact expected
 * result. Each row runs in both orders, so a row need only be written once.
 */
#include "testregistry.h"

#include <updater/compareversion.h>

#include <QTest>

class TstCompareVersion : public QObject
{
    Q_OBJECT

private slots:
    void compareVersion_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("result");

        auto row = [](const char *name, const char *first, const char *second, int result) {
            QTest::newRow(name) << QString::fromLatin1(first) << QString::fromLatin1(second)
                                << result;
        };
        row("identical", "1.0", "1.0", 0);
        // A longer version is greater even when the extra segment is zero, whereas leading zeros
        // within a segment make no difference.
        row("extra zero segment", "1.0", "1.0.0", -1);
        row("extra zero after three", "1.0.0", "1.0.0.0", -1);
        row("leading zero 1.00", "1.0", "1.00", 0);
        row("leading zero 1.01", "1.01", "1.1", 0);
        row("underscore and hyphen", "1_2", "1-2", 0);
        row("hyphen and dot", "1.0-1", "1.0.1", 0);
        // As text "10" would sort before "2"; as numbers 2 is less than 10.
        row("numeric not text", "1.2", "1.10", -1);
        row("pre-release first", "1.0-beta", "1.0", -1);
        row("pre-release second", "1.0", "1.0-beta", 1);
        row("trailing separator", "1.", "1", -1);
        row("rc9 before rc10", "1.2rc9", "1.2rc10", -1);
        row("rc before rc1", "1.2rc", "1.2rc1", -1);
        row("a before b", "1.2a", "1.2b", -1);
        row("text against number", "1.2a", "1.2", 1);
        row("no common part", "1.10a", "1.9a", -1);
        row("case-sensitive", "1.A", "1.a", -1);
        row("wildcard", "1.x", "1.5", 0);
        // The first segments, 2 and 1, settle the result before the wildcard is reached.
        row("decided before wildcard", "2.x", "1.5", 1);
        row("wildcard as extra segment", "1.0.x", "1.0", -1);
        row("wildcard after common text", "ax", "ab", 0);
        row("both empty", "", "", 0);
        row("empty against number", "", "1", -1);
        row("empty against text", "", "a", -1);
        // The second segment has 20 digits and exceeds the largest unsigned 64-bit value, so a
        // plain integer conversion would overflow.
        row("beyond 64 bits", "1.99999999999999999999", "1.2", 1);
    }

    void compareVersion()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, result);

        QCOMPARE(ZvUpdater::compareVersion(first, second), result);
        // Swapping the arguments must flip the sign, and equal pairs must stay 0.
        QCOMPARE(ZvUpdater::compareVersion(second, first), -result);
    }
};

KARVO_TEST(TstCompareVersion)
#include "tst_compareversion.moc"
