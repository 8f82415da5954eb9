#include "testregistry.h"

#include <common/packagesource.h>

#include <QSet>
#include <QTest>

using Karvo::PackageSource;

class TstPackageSource : public QObject
{
    Q_OBJECT

private slots:
    void equality_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("priority");
        QTest::addColumn<bool>("postLoad");
        QTest::addColumn<bool>("equal");

        QTest::newRow("post-load flag ignored") << QStringLiteral("file:///m") << 0 << true << true;
        QTest::newRow("priority") << QStringLiteral("file:///m") << 1 << false << false;
        QTest::newRow("negative priority") << QStringLiteral("file:///m") << -1 << false << false;
        QTest::newRow("URL") << QStringLiteral("file:///n") << 0 << false << false;
    }

    void equality()
    {
        QFETCH(QString, url);
        QFETCH(int, priority);
        QFETCH(bool, postLoad);
        QFETCH(bool, equal);

        const PackageSource base{ QUrl(QStringLiteral("file:///m")), 0, false };
        const PackageSource other{ QUrl(url), priority, postLoad };
        QCOMPARE(base == other, equal);
        QCOMPARE(base != other, !equal);
        QCOMPARE(QSet<PackageSource>({ base, other }).size(), equal ? 1 : 2);
        if (equal)
            QCOMPARE(qHash(base, 11), qHash(other, 11));
    }
};

KARVO_TEST(TstPackageSource)
#include "tst_packagesource.moc"
