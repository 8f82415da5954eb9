/*
 * Runs a StartMenuDirectoryPage against temporary folders that stand for the per-user and the
 * all-users menus. Core values are set before the page is built, the page's list and line edit are
 * then read or changed, and a direct call to leaving() makes the page store its choice as
 * StartMenuDir. While the page is open it deals in the bare folder name; the menu path is joined
 * to it only in the stored value.
 */
#include "testregistry.h"
#include "pagesetfixture.h"

#include <gui/startmenudirectorypage.h>

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using Karvo::StartMenuDirectoryPage;
using KarvoTest::PageSetFixture;

namespace {

// Returns the names in the order of the rows. The page must contain a list widget, as the pointer
// is used unchecked.
QStringList listed(const StartMenuDirectoryPage &page)
{
    const QListWidget *list = page.findChild<QListWidget *>();
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names.append(list->item(row)->text());
    return names;
}

// Restores the working directory when the scope ends.
struct WorkingDirectory
{
    // The member initializer runs before the constructor body, so this still captures the old
    // directory.
    const QString previous = QDir::currentPath();
    explicit WorkingDirectory(const QString &path) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(previous); }
};

} // namespace

class TstStartMenuDirectoryPage : public QObject
{
    Q_OBJECT

private slots:
    void folders_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("menu");

        QTest::newRow("per user") << QString() << QStringList{ "One", "Two" } << "user";
        // Both menus are merged and Two, present in each, is listed once. The hidden folder and
        // the plain file in the user menu appear in no row.
        QTest::newRow("all users") << "true" << QStringList{ "One", "Three", "Two" } << "all";
        // The value is compared with case: "True" does not count as "true", so the user menu
        // applies.
        QTest::newRow("all users spelt True") << "True" << QStringList{ "One", "Two" } << "user";
        QTest::newRow("no programs path") << "none" << QStringList() << QString();
    }

    void folders()
    {
        QFETCH(QString, allUsers);
        QFETCH(QStringList, folders);
        QFETCH(QString, menu);

        QTemporaryDir menus;
        for (const char *folder : { "user/One", "user/Two", "user/.hidden", "all/Two", "all/Three" })
            QVERIFY(QDir().mkpath(menus.filePath(QLatin1String(folder))));
        QVERIFY(KarvoTest::writeFile(menus.filePath(QStringLiteral("user/file.txt"))));
        // With no menu path set, a lookup that fell back to the working directory would find One
        // and Two here, and the "none" row would fail. Declared after the temporary directory,
        // this object leaves it before it is deleted.
        const WorkingDirectory working(menus.filePath(QStringLiteral("user")));

        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        if (allUsers != QLatin1String("none")) {
            fixture.core()->setValue(QStringLiteral("UserStartMenuProgramsPath"), menus.filePath(QStringLiteral("user")));
            fixture.core()->setValue(QStringLiteral("AllUsersStartMenuProgramsPath"), menus.filePath(QStringLiteral("all")));
        }
        // The "none" row passes through here too and sets AllUsers to "none".
        if (!allUsers.isEmpty())
            fixture.core()->setValue(QStringLiteral("AllUsers"), allUsers);

        StartMenuDirectoryPage page(fixture.core());
        QCOMPARE(page.objectName(), QStringLiteral("StartMenuDirectoryPage"));
        QCOMPARE(page.startMenuDir(), QStringLiteral("Product"));
        QStringList names = listed(page);
        // Sorting makes the comparison independent of the order in which the page lists the
        // folders.
        names.sort();
        QCOMPARE(names, folders);

        page.leaving();
        // For the "user" row this is the user menu's path followed by /Product. Without a menu
        // path the bare name is stored.
        const QString stored = menu.isEmpty() ? QStringLiteral("Product")
                                              : menus.filePath(menu + QLatin1String("/Product"));
        QCOMPARE(fixture.core()->value(QStringLiteral("StartMenuDir")), stored);
    }

    void choosingAFolder()
    {
        QTemporaryDir menus;
        QVERIFY(QDir().mkpath(menus.filePath(QStringLiteral("Tools"))));
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->setValue(QStringLiteral("UserStartMenuProgramsPath"), menus.path());
        fixture.core()->setValue(QStringLiteral("StartMenuDir"), QStringLiteral("Configured"));

        StartMenuDirectoryPage page(fixture.core());
        QCOMPARE(page.startMenuDir(), QStringLiteral("Configured"));
        auto *edit = page.findChild<QLineEdit *>(QStringLiteral("StartMenuPathLineEdit"));
        // The surrounding spaces are dropped when the page reports the folder, so "  Typed  "
        // gives "Typed".
        edit->setText(QStringLiteral("  Typed  "));
        QCOMPARE(page.startMenuDir(), QStringLiteral("Typed"));

        // Tools is the only folder, hence row 0. Selecting it replaces the typed text, and
        // leaving() then stores the selected folder.
        page.findChild<QListWidget *>()->setCurrentRow(0);
        QCOMPARE(edit->text(), QStringLiteral("Tools"));
        page.leaving();
        QCOMPARE(fixture.core()->value(QStringLiteral("StartMenuDir")), menus.filePath(QStringLiteral("Tools")));
    }
};

KARVO_TEST(TstStartMenuDirectoryPage)
#include "tst_startmenudirectorypage_gui.moc"
