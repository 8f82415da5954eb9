/*
 * Checks how Settings keeps default, user, temporary and category repositories, and how a map of
 * update actions changes them. Small helpers turn short texts into Repository objects, categories
 * and action maps, and texts() turns a set back into a list, so expected results can be written as
 * plain strings. The update tests are data-driven: a row gives the actions, the expected return
 * code and the expected contents. In those rows 0 goes with a changed set and 1 with an unchanged
 * one.
 */
#include "testregistry.h"

#include <config/settings.h>

#include <QTest>

using Karvo::Repository;
using Karvo::RepositoryCategory;
using Karvo::RepositoryUpdates;
using Karvo::Settings;

// "url" or "url user": a repository from the configuration.
static Repository repository(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    Repository r(QUrl(parts.at(0)), true);
    if (parts.size() > 1)
        r.setUsername(parts.at(1));
    return r;
}

static QSet<Repository> repositories(const QStringList &texts)
{
    QSet<Repository> set;
    for (const QString &text : texts)
        set.insert(repository(text));
    return set;
}

// Inverse of repositories(). QSet iterates in no defined order, so the list is sorted, and
// expected lists must be written in sorted order too.
static QStringList texts(const QSet<Repository> &set)
{
    QStringList list;
    for (const Repository &r : set)
        list.append(r.username().isEmpty() ? r.url().toString() : r.url().toString() + QLatin1Char(' ') + r.username());
    list.sort();
    return list;
}

// "action first" or "action first -> second", oldest first.
static RepositoryUpdates updates(const QStringList &actions)
{
    RepositoryUpdates map;
    for (const QString &action : actions) {
        const qsizetype blank = action.indexOf(QLatin1Char(' '));
        const QStringList pair = action.mid(blank + 1).split(QStringLiteral(" -> "));
        // Actions without an arrow, such as remove and add, get a default-constructed Repository
        // as their second half.
        map.insert(action.left(blank),
                   { repository(pair.at(0)), pair.size() > 1 ? repository(pair.at(1)) : Repository() });
    }
    return map;
}

static RepositoryCategory category(const QString &name, const QStringList &repositoryTexts)
{
    RepositoryCategory c;
    c.setDisplayName(name);
    c.setRepositories(repositories(repositoryTexts), false);
    return c;
}

class TstRepositorySets : public QObject
{
    Q_OBJECT

private slots:
    void replacementFlag()
    {
        Settings settings;
        settings.setDefaultRepositories(repositories({ QStringLiteral("http://d/r") }));
        settings.addUserRepositories(repositories({ QStringLiteral("http://u/r") }));
        settings.addRepositoryCategories({ category(QStringLiteral("C"), { QStringLiteral("http://c/r") }) });

        // With the flag true the temporary set stands in for the others: d and u vanish from
        // repositories(), leaving t alone.
        settings.addTemporaryRepositories(repositories({ QStringLiteral("http://t/r") }), true);
        QVERIFY(settings.hasReplacementRepos());
        QCOMPARE(texts(settings.repositories()), QStringList{ QStringLiteral("http://t/r") });

        // An empty replacement set still replaces, so nothing falls back to the default and user
        // repositories.
        settings.setTemporaryRepositories({}, true);
        QVERIFY(settings.repositories().isEmpty());

        // Adding nothing still updates the flag, which brings d and u back.
        settings.addTemporaryRepositories({}, false);
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(texts(settings.repositories()), QStringList({ QStringLiteral("http://d/r"), QStringLiteral("http://u/r") }));

        settings.setTemporaryRepositories(repositories({ QStringLiteral("http://t/r") }), false);
        QCOMPARE(texts(settings.repositories()),
                 QStringList({ QStringLiteral("http://d/r"), QStringLiteral("http://t/r"), QStringLiteral("http://u/r") }));
    }

    // Equal entries collapse to the one added last.
    void newestEqualEntryWins()
    {
        Settings settings;
        Repository older = repository(QStringLiteral("http://a/r"));
        older.setCategoryName(QStringLiteral("old"));
        // The two entries differ in category name only, which does not take part in equality.
        // QSet::insert() keeps an element already present, so a plain insert in
        // addUserRepositories() would leave "old" in place.
        Repository newer = older;
        newer.setCategoryName(QStringLiteral("new"));
        settings.addUserRepositories({ older });
        settings.addUserRepositories({ newer });
        // The same URL with another user is a different entry, so two remain.
        settings.addUserRepositories(repositories({ QStringLiteral("http://a/r other") }));

        const QSet<Repository> users = settings.userRepositories();
        QCOMPARE(texts(users), QStringList({ QStringLiteral("http://a/r"), QStringLiteral("http://a/r other") }));
        QCOMPARE(users.constFind(older)->categoryname(), QStringLiteral("new"));

        settings.addRepositoryCategories({ category(QStringLiteral("B"), {}), category(QStringLiteral("A"), {}) });
        // Categories compare equal by display name here: a second "A" leaves two categories, and
        // the enabled one takes the place of the first.
        RepositoryCategory enabled = category(QStringLiteral("A"), {});
        enabled.setEnabled(true);
        settings.addRepositoryCategories({ enabled });
        QCOMPARE(settings.repositoryCategories().size(), 2);
        QVERIFY(settings.repositoryCategories().constFind(enabled)->isEnabled());
        const QMap<QString, RepositoryCategory> organized = settings.organizedRepositoryCategories();
        QCOMPARE(organized.keys(), QStringList({ QStringLiteral("A"), QStringLiteral("B") }));
        QVERIFY(organized.value(QStringLiteral("A")).isEnabled());
    }

    void update_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("expected");

        const QStringList stored = { QStringLiteral("http://a/r u"), QStringLiteral("http://b/r") };
        QTest::newRow("empty map") << stored << QStringList() << 1 << stored;
        QTest::newRow("replace") << stored << QStringList{ QStringLiteral("replace http://a/r -> http://x/r") } << 0
                                 << QStringList({ QStringLiteral("http://b/r"), QStringLiteral("http://x/r") });
        QTest::newRow("replace without a match") << stored
            << QStringList{ QStringLiteral("replace http://z/r -> http://x/r") } << 1 << stored;
        // The path /s/../r resolves to /r, so URLs have to be matched in normalised form.
        QTest::newRow("replace a path that normalises alike")
            << QStringList{ QStringLiteral("http://a/s/../r u") }
            << QStringList{ QStringLiteral("replace http://a/r -> http://x/r") } << 0
            << QStringList{ QStringLiteral("http://x/r") };
        // The newest action runs first: x -> y finds no x yet, then a -> x applies, so x stays.
        // Oldest first would end with y.
        QTest::newRow("replacements newest first") << stored
            << QStringList({ QStringLiteral("replace http://a/r -> http://x/r"),
                             QStringLiteral("replace http://x/r -> http://y/r") }) << 0
            << QStringList({ QStringLiteral("http://b/r"), QStringLiteral("http://x/r") });
        QTest::newRow("remove every match")
            << QStringList({ QStringLiteral("http://a/r u"), QStringLiteral("http://a/r v"), QStringLiteral("http://b/r") })
            << QStringList{ QStringLiteral("remove http://a/r") } << 0 << QStringList{ QStringLiteral("http://b/r") };
        QTest::newRow("add") << stored << QStringList{ QStringLiteral("add http://c/r") } << 0
            << QStringList({ QStringLiteral("http://a/r u"), QStringLiteral("http://b/r"), QStringLiteral("http://c/r") });
        // The user is ignored here as well, so a/r with another user counts as already present.
        QTest::newRow("add of an existing URL") << stored << QStringList{ QStringLiteral("add http://a/r other") } << 1
                                                << stored;
        QTest::newRow("unknown actions only") << stored << QStringList{ QStringLiteral("rename http://a/r -> http://x/r") }
                                              << 1 << stored;
        // Replacements come before removals: a becomes x, then x is removed. The other order would
        // leave x behind.
        QTest::newRow("replacement removed again") << stored
            << QStringList({ QStringLiteral("replace http://a/r -> http://x/r"), QStringLiteral("remove http://x/r") })
            << 0 << QStringList{ QStringLiteral("http://b/r") };
        // Removals come before additions. Adding first would be refused because a/r exists, and
        // the removal would then leave b alone.
        QTest::newRow("removed then added back") << stored
            << QStringList({ QStringLiteral("remove http://a/r"), QStringLiteral("add http://a/r w") }) << 0
            << QStringList({ QStringLiteral("http://a/r w"), QStringLiteral("http://b/r") });
    }

    void update()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, actions);
        QFETCH(int, result);
        QFETCH(QStringList, expected);

        // The other sets hold a repository that many of the actions also match, so an update
        // reaching the wrong set would show up.
        const QStringList untouched = { QStringLiteral("http://a/r u") };
        Settings defaults;
        defaults.setDefaultRepositories(repositories(stored));
        defaults.setUserRepositories(repositories(untouched));
        defaults.setTemporaryRepositories(repositories(untouched), false);
        // A copy taken before the update must keep the old repositories.
        const Settings before = defaults;
        QCOMPARE(defaults.updateDefaultRepositories(updates(actions)), result);
        QCOMPARE(texts(defaults.defaultRepositories()), expected);
        QCOMPARE(texts(defaults.userRepositories()), untouched);
        QCOMPARE(texts(defaults.temporaryRepositories()), untouched);
        QCOMPARE(texts(before.defaultRepositories()), texts(repositories(stored)));

        Settings users;
        users.setUserRepositories(repositories(stored));
        users.setDefaultRepositories(repositories(untouched));
        QCOMPARE(users.updateUserRepositories(updates(actions)), result);
        QCOMPARE(texts(users.userRepositories()), expected);
        QCOMPARE(texts(users.defaultRepositories()), untouched);
    }

    void categoryUpdate_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");

        const QStringList first = { QStringLiteral("http://a/r u"), QStringLiteral("http://b/r") };
        const QStringList second = { QStringLiteral("http://a/r u") };
        QTest::newRow("empty map") << QStringList() << 1 << first << second;
        QTest::newRow("replace in every category") << QStringList{ QStringLiteral("replace http://a/r u -> http://x/r") }
            << 0 << QStringList({ QStringLiteral("http://b/r"), QStringLiteral("http://x/r") })
            << QStringList{ QStringLiteral("http://x/r") };
        // Unlike the default and user updates, the match here includes the user, so v does not hit
        // u.
        QTest::newRow("equal URL, other user") << QStringList{ QStringLiteral("replace http://a/r v -> http://x/r") }
                                               << 1 << first << second;
        // Only the last replacement in the list takes effect: a/r becomes x/r while b/r stays,
        // although the older action names it.
        QTest::newRow("only the newest replacement")
            << QStringList({ QStringLiteral("replace http://b/r -> http://y/r"),
                             QStringLiteral("replace http://a/r u -> http://x/r") })
            << 0 << QStringList({ QStringLiteral("http://b/r"), QStringLiteral("http://x/r") })
            << QStringList{ QStringLiteral("http://x/r") };
        // Removals and additions leave categories alone and count as no change.
        QTest::newRow("no replacement") << QStringList({ QStringLiteral("remove http://a/r u"),
                                                         QStringLiteral("add http://c/r") })
                                        << 1 << first << second;
    }

    void categoryUpdate()
    {
        QFETCH(QStringList, actions);
        QFETCH(int, result);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);

        Settings settings;
        RepositoryCategory enabled = category(QStringLiteral("One"), { QStringLiteral("http://a/r u"), QStringLiteral("http://b/r") });
        enabled.setEnabled(true);
        settings.setRepositoryCategories({ enabled, category(QStringLiteral("Two"), { QStringLiteral("http://a/r u") }) });
        // The replace rows match this entry too, yet a category update must not touch the default
        // set.
        settings.setDefaultRepositories(repositories({ QStringLiteral("http://a/r u") }));

        QCOMPARE(settings.updateRepositoryCategories(updates(actions)), result);
        const QMap<QString, RepositoryCategory> categories = settings.organizedRepositoryCategories();
        QCOMPARE(categories.size(), 2);
        QCOMPARE(texts(categories.value(QStringLiteral("One")).repositories()), first);
        QCOMPARE(texts(categories.value(QStringLiteral("Two")).repositories()), second);
        // The enabled state has to survive the rewriting of the category's repositories.
        QVERIFY(categories.value(QStringLiteral("One")).isEnabled());
        QCOMPARE(texts(settings.defaultRepositories()), QStringList{ QStringLiteral("http://a/r u") });
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file, where
// no header's moc output covers it.
KARVO_TEST(TstRepositorySets)
#include "tst_repositorysets.moc"
