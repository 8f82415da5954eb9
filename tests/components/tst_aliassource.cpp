#include "testregistry.h"

#include <components/aliassource.h>

#include <QSet>
#include <QTest>
#include <QVariant>

using Karvo::AliasSource;

class tst_AliasSource : public QObject
{
    Q_OBJECT

private slots:
    void equality_data()
    {
        QTest::addColumn<AliasSource>("other");
        QTest::addColumn<bool>("equal");

        const auto xml = AliasSource::SourceFileFormat::Xml;
        QTest::newRow("same") << AliasSource(xml, QStringLiteral("a.xml"), 1) << true;
        QTest::newRow("other file") << AliasSource(xml, QStringLiteral("b.xml"), 1) << false;
        QTest::newRow("other priority") << AliasSource(xml, QStringLiteral("a.xml"), 2) << false;
        QTest::newRow("other format")
            << AliasSource(AliasSource::SourceFileFormat::Json, QStringLiteral("a.xml"), 1) << false;
    }

    void equality()
    {
        QFETCH(AliasSource, other);
        QFETCH(bool, equal);

        AliasSource::registerMetaType();
        const AliasSource source(AliasSource::SourceFileFormat::Xml, QStringLiteral("a.xml"), 1);
        QCOMPARE(source == other, equal);
        QCOMPARE(QVariant::fromValue(source) == QVariant::fromValue(other), equal);
        QCOMPARE(QSet<AliasSource>({ source, other }).size(), equal ? 1 : 2);
        if (equal)
            QCOMPARE(qHash(source, 7), qHash(other, 7));
    }

    void defaults()
    {
        const AliasSource source;
        QCOMPARE(source.format, AliasSource::SourceFileFormat::Unspecified);
        QCOMPARE(source.filename, QString());
        QCOMPARE(source.priority, -1);
        AliasSource::registerMetaType();
        QCOMPARE(QMetaType::fromName("Karvo::AliasSource"), QMetaType::fromType<AliasSource>());
        QCOMPARE(qHash(AliasSource(AliasSource::SourceFileFormat::Xml, QStringLiteral("f"), -1), 3),
            qHash(QStringLiteral("f"), 3) ^ size_t(-1));
    }
};

KARVO_TEST(tst_AliasSource)
#include "tst_aliassource.moc"
