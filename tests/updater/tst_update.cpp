/*
 * Checks that Update::data() returns what the UpdateInfo map holds, uses the caller's fallback
 * just for a key that is absent, and that the package source handed to the constructor comes back
 * unchanged.
 */
#include "testregistry.h"

#include <updater/update.h>

#include <QTest>

class TstUpdate : public QObject
{
    Q_OBJECT

private slots:
    void data_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("stored text") << QStringLiteral("Name") << QVariant(QStringLiteral("A"));
        // A null QString under an existing key still counts as stored, so "fallback" must not come
        // back here.
        QTest::newRow("stored empty text is not the default")
            << QStringLiteral("Default") << QVariant(QString());
        QTest::newRow("absent key gives the default")
            << QStringLiteral("Virtual") << QVariant(QStringLiteral("fallback"));
    }

    void data()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, expected);

        ZvUpdater::UpdateInfo info;
        info.data.insert(QStringLiteral("Name"), QStringLiteral("A"));
        info.data.insert(QStringLiteral("Default"), QString());
        const Karvo::PackageSource source{QUrl(QStringLiteral("file:///repo")), 3, true};
        const ZvUpdater::Update update(source, info);

        const QVariant value = update.data(key, QStringLiteral("fallback"));
        // QVariant comparison may convert between types, so the type is compared on its own first.
        QCOMPARE(value.metaType(), expected.metaType());
        QCOMPARE(value, expected);
        QCOMPARE(update.packageSource().url, source.url);
        QCOMPARE(update.packageSource().priority, 3);
        QVERIFY(update.packageSource().postLoadComponentScript);
    }
};

KARVO_TEST(TstUpdate)
#include "tst_update.moc"
