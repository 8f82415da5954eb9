#include "testregistry.h"

#include <common/datastreamversion.h>
#include <common/repositorycategory.h>

#include <QDataStream>
#include <QTest>

using Karvo::Repository;
using Karvo::RepositoryCategory;

static Repository repository(const QString &url, const QString &category = QString())
{
    Repository r(QUrl(url), true);
    r.setCategoryName(category);
    return r;
}

class TstRepositoryCategory : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        const RepositoryCategory category;
        QVERIFY(!category.isEnabled());
        QVERIFY(category.repositories().isEmpty());
        QVERIFY(QMetaType::fromName("RepositoryCategory").isValid());
    }

    void equalRepositoriesCollapse()
    {
        RepositoryCategory category;
        category.addRepository(repository(QStringLiteral("http://a/r"), QStringLiteral("old")));
        category.addRepository(repository(QStringLiteral("http://a/r"), QStringLiteral("new")));
        category.addRepository(repository(QStringLiteral("http://b/r")));

        const QSet<Repository> repositories = category.repositories();
        QCOMPARE(repositories.size(), 2);
        const auto it = repositories.constFind(repository(QStringLiteral("http://a/r")));
        QVERIFY(it != repositories.cend());
        QCOMPARE(it->categoryname(), QStringLiteral("new"));
    }

    void setRepositories_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("count");

        QTest::newRow("add") << false << 2;
        QTest::newRow("replace") << true << 1;
    }

    void setRepositories()
    {
        QFETCH(bool, replace);
        QFETCH(int, count);

        RepositoryCategory category;
        category.addRepository(repository(QStringLiteral("http://a/r")));
        category.setRepositories({ repository(QStringLiteral("http://b/r")) }, replace);
        QCOMPARE(category.repositories().size(), count);
        QVERIFY(category.repositories().contains(repository(QStringLiteral("http://b/r"))));
    }

    void equalityByDisplayName()
    {
        RepositoryCategory first;
        first.setDisplayName(QStringLiteral("Extras"));
        first.setTooltip(QStringLiteral("one"));
        RepositoryCategory second;
        second.setDisplayName(QStringLiteral("Extras"));
        second.setTooltip(QStringLiteral("two"));
        second.setEnabled(true);
        second.addRepository(repository(QStringLiteral("http://a/r")));

        QVERIFY(first == second);
        QCOMPARE(qHash(first, 3), qHash(second, 3));
        QCOMPARE(QSet<RepositoryCategory>({ first, second }).size(), 1);

        second.setDisplayName(QStringLiteral("Other"));
        QVERIFY(first != second);
    }

    // Reading consumes exactly what writing produced, so later values of
    // the same stream stay readable.
    void streamRoundTrip()
    {
        RepositoryCategory written;
        written.setDisplayName(QStringLiteral("Extras ä"));
        written.setTooltip(QStringLiteral("not streamed"));
        written.setEnabled(true);
        written.addRepository(repository(QStringLiteral("http://a/r"), QStringLiteral("Extras ä")));
        written.addRepository(repository(QStringLiteral("http://b/r")));

        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(Karvo::DataStreamVersion);
            stream << QVariant::fromValue(written) << QStringLiteral("after");
        }
        QVERIFY(bytes.contains(QByteArrayLiteral("Karvo::RepositoryCategory")));
        QVERIFY(bytes.contains(QString::fromUtf8("Extras ä").toUtf8().toBase64()));

        QVariant variant;
        QString after;
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(Karvo::DataStreamVersion);
        stream >> variant >> after;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QCOMPARE(after, QStringLiteral("after"));

        const RepositoryCategory read = variant.value<RepositoryCategory>();
        QCOMPARE(read.displayname(), written.displayname());
        QCOMPARE(read.repositories(), written.repositories());
        QVERIFY(read.tooltip().isEmpty());
        QVERIFY(!read.isEnabled());
    }
};

KARVO_TEST(TstRepositoryCategory)
#include "tst_repositorycategory.moc"
