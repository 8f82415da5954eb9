#include "testregistry.h"
#include "pagesetfixture.h"

#include <gui/licenseagreementpage.h>
#include <gui/targetdirectorypage.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

using Karvo::LicenseAgreementPage;
using Karvo::PackageManagerCore;
using KarvoTest::PageSetFixture;

namespace {

// Packages written as "A Name/priority Other/priority; B ...": each package
// is installed by default and carries the licences, whose texts are
// "<licence> of <package>".
QString writeRepository(const QString &root, const QString &spec)
{
    const QString sources = root + QLatin1String("/sources");
    const QStringList packages = spec.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &package : packages) {
        const QStringList words = package.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QByteArray licenses;
        QMap<QString, QByteArray> files;
        for (const QString &word : words.mid(1)) {
            const QString name = word.section(QLatin1Char('/'), 0, 0);
            const QString priority = word.section(QLatin1Char('/'), 1, 1);
            const QString file = name + QLatin1String(".txt");
            licenses += "<License name=\"" + name.toUtf8() + "\" file=\"" + file.toUtf8() + "\" priority=\""
                + priority.toUtf8() + "\"/>";
            files.insert(file, (name + QLatin1String(" of ") + words.first()).toUtf8());
        }
        KarvoTest::writeSourcePackage(sources, words.first(),
            "<Default>true</Default><Licenses>" + licenses + "</Licenses>", files);
    }
    const QString repository = root + QLatin1String("/repository");
    KarvoTest::generateRepository(sources, repository);
    return repository;
}

QStringList listed(const LicenseAgreementPage *page)
{
    const auto *list = page->findChild<QListWidget *>(QStringLiteral("LicenseListWidget"));
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names.append(list->item(row)->text());
    return names;
}

// Records the addresses handed to the desktop's handler.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class TstLicenseAgreementPage : public QObject
{
    Q_OBJECT

private slots:
    void licences_data()
    {
        QTest::addColumn<QString>("packages");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("shown");

        QTest::newRow("one") << "A Alpha/1" << QStringList{ "Alpha" } << "Alpha of A";
        QTest::newRow("two") << "A Alpha/1; B Beta/1" << QStringList{ "Alpha", "Beta" } << "Alpha of A";
        QTest::newRow("priorities in descending text order")
            << "A Zed/10 beta/9; B Alpha/9" << QStringList{ "Alpha", "beta", "Zed" } << "Alpha of B";
        QTest::newRow("same name, other text")
            << "A Same/1; B Same/1" << QStringList{ "Same", "Same (2)" } << "Same of A";
    }

    void licences()
    {
        QFETCH(QString, packages);
        QFETCH(QStringList, names);
        QFETCH(QString, shown);

        QTemporaryDir dir;
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.setRepositories({ QUrl::fromLocalFile(writeRepository(dir.path(), packages)) });
        auto *page = fixture.page<LicenseAgreementPage>(PackageManagerCore::LicenseCheck);
        QVERIFY(page);
        fixture.start();
        fixture.gui()->next();
        QVERIFY2(fixture.core()->error().isEmpty(), qPrintable(fixture.core()->error()));
        fixture.gui()->next();
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::LicenseCheck));

        QCOMPARE(listed(page), names);
        const auto *list = page->findChild<QListWidget *>(QStringLiteral("LicenseListWidget"));
        QCOMPARE(list->isHidden(), names.size() == 1);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(page->findChild<QTextBrowser *>(QStringLiteral("LicenseTextBrowser"))->toPlainText(), shown);
        const bool one = names.size() == 1;
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("AcceptLicenseLabel"))->text(),
            one ? QStringLiteral("I accept the license.") : QStringLiteral("I accept the licenses."));
        QCOMPARE(KarvoTest::plainText(page->subTitle()), one
                ? QStringLiteral("Please read the following license agreement. You must accept the terms "
                                 "contained in this agreement before continuing with the installation.")
                : QStringLiteral("Please read the following license agreements. You must accept the terms "
                                 "contained in these agreements before continuing with the installation."));
        QVERIFY(fixture.core()->sortedLicenses().isEmpty());

        // Entered again, the list is built afresh.
        fixture.gui()->back();
        fixture.gui()->next();
        QCOMPARE(listed(page), names);
    }

    void acceptance()
    {
        QTemporaryDir dir;
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.setRepositories({ QUrl::fromLocalFile(writeRepository(dir.path(), QStringLiteral("A Alpha/1"))) });
        auto *page = fixture.page<LicenseAgreementPage>(PackageManagerCore::LicenseCheck);
        fixture.start();
        fixture.gui()->next();
        fixture.gui()->next();
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::LicenseCheck));

        auto *check = page->findChild<QCheckBox *>(QStringLiteral("AcceptLicenseCheckBox"));
        auto *sentence = page->findChild<QLabel *>(QStringLiteral("AcceptLicenseLabel"));
        QSignalSpy toggled(check, &QAbstractButton::toggled);
        QVERIFY(!page->isComplete());
        QVERIFY(!fixture.forwardButton()->isEnabled());

        QTest::mousePress(sentence, Qt::LeftButton);
        QCOMPARE(toggled.count(), 0);
        QTest::mouseRelease(sentence, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QVERIFY(check->isChecked());
        QVERIFY(page->isComplete());
        QVERIFY(fixture.forwardButton()->isEnabled());

        fixture.gui()->back();
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::LicenseCheck));
        QVERIFY(check->isChecked());
        QVERIFY(fixture.forwardButton()->isEnabled());

        QTest::mouseClick(sentence, Qt::LeftButton);
        QVERIFY(!check->isChecked());
        QVERIFY(!fixture.forwardButton()->isEnabled());
    }

    void linkOpensInTheDesktopHandler()
    {
        QTemporaryDir dir;
        const QString sources = dir.filePath(QStringLiteral("sources"));
        KarvoTest::writeSourcePackage(sources, QStringLiteral("A"),
            "<Default>true</Default><Licenses><License name=\"Terms\" file=\"terms.html\"/></Licenses>",
            { { QStringLiteral("terms.html"),
                "<html><body><p>Read the <a href=\"https://example.org/terms\">terms</a>.</p></body></html>" } });
        KarvoTest::generateRepository(sources, dir.filePath(QStringLiteral("repository")));

        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.setRepositories({ QUrl::fromLocalFile(dir.filePath(QStringLiteral("repository"))) });
        auto *page = fixture.page<LicenseAgreementPage>(PackageManagerCore::LicenseCheck);
        fixture.start();
        fixture.gui()->next();
        fixture.gui()->next();
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::LicenseCheck));
        QVERIFY(QTest::qWaitForWindowExposed(fixture.gui()));

        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        auto *browser = page->findChild<QTextBrowser *>(QStringLiteral("LicenseTextBrowser"));
        QTextCursor cursor = browser->document()->find(QStringLiteral("terms"));
        QVERIFY(!cursor.isNull());
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint link = browser->cursorRect(cursor).center();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, link);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        QCOMPARE(recorder.urls, QList<QUrl>{ QUrl(QStringLiteral("https://example.org/terms")) });
        QCOMPARE(browser->source(), QUrl());
        QCOMPARE(browser->toPlainText(), QStringLiteral("Read the terms."));
    }

    void skippedWithoutLicences()
    {
        QTemporaryDir dir;
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.setRepositories({ QUrl::fromLocalFile(writeRepository(dir.path(), QStringLiteral("A Alpha/1"))) });
        fixture.start();
        fixture.gui()->next();
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::ComponentSelection));
        QWizardPage *components = fixture.gui()->currentPage();
        QCOMPARE(components->nextId(), int(PackageManagerCore::LicenseCheck));

        Karvo::Component *a = fixture.core()->componentByName(QStringLiteral("A"));
        QVERIFY(a);
        a->setCheckState(Qt::Unchecked);

        // An uninstaller skips the page without recalculating the selection.
        fixture.core()->setUninstaller();
        QVERIFY(components->nextId() != PackageManagerCore::LicenseCheck);
        QCOMPARE(fixture.core()->orderedComponentsToInstall().size(), 1);

        fixture.core()->setInstaller();
        QVERIFY(components->nextId() != PackageManagerCore::LicenseCheck);
        QVERIFY(fixture.core()->orderedComponentsToInstall().isEmpty());
    }
};

KARVO_TEST(TstLicenseAgreementPage)
#include "tst_licenseagreementpage_gui.moc"
