/*
 * Tests the wizard page that asks for the installation folder: the path it proposes, its checks
 * during typing, its questions about an existing directory, the value it leaves in the core, and
 * its browse button. Each test takes the page from a PageSetFixture and works on its widgets,
 * found by object name. Message boxes get their answers from the fixture beforehand and are
 * identified afterwards from the install log. The file dialog is answered by a timer that fires
 * inside the dialog's event loop.
 */
#include "logcapture.h"
#include "testregistry.h"
#include "pagesetfixture.h"

#include <gui/introductionpage.h>
#include <gui/targetdirectorypage.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Karvo::BinaryContent;
using Karvo::PackageManagerCore;
using Karvo::TargetDirectoryPage;
using KarvoTest::PageSetFixture;

namespace {

// Points HOME elsewhere until the scope ends.
struct HomeDirectory
{
    // This initializer runs before the constructor's body, so it still sees the old value.
    const QByteArray previous = qgetenv("HOME");
    explicit HomeDirectory(const QString &path) { qputenv("HOME", QFile::encodeName(path)); }
    ~HomeDirectory() { qputenv("HOME", previous); }
};

QLineEdit *lineEdit(TargetDirectoryPage *page)
{
    return page->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"));
}

QLabel *warningLabel(TargetDirectoryPage *page)
{
    return page->findChild<QLabel *>(QStringLiteral("WarningLabel"));
}

// The identifiers of the message boxes that were answered automatically.
QStringList answeredBoxes(const KarvoTest::LogCapture &log)
{
    // The box's identifier is the text between the first two quotation marks: a line starting with
    // Automatic answer for "WrongTargetDirectory" yields WrongTargetDirectory. Other debug lines
    // of the category are skipped.
    QStringList identifiers;
    const QStringList texts = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
    for (const QString &text : texts) {
        if (text.startsWith(QLatin1String("Automatic answer for ")))
            identifiers.append(text.section(QLatin1Char('"'), 1, 1));
    }
    return identifiers;
}

} // namespace

class TstTargetDirectoryPage : public QObject
{
    Q_OBJECT

private slots:
    // "@home" in the expected path stands for the temporary home directory, whose full path is
    // known only once the test runs.
    void defaultPath_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("targetDir");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");

        QTest::newRow("configured below home") << QString() << "~/x" << "home" << "@home/x";
        QTest::newRow("blanks allowed") << QString() << QString() << "home" << "@home/My Product";
        // The home directory itself contains a blank, so no path below it is allowed. The proposal
        // moves to the root directory, and the product name loses its blank as well.
        QTest::newRow("blanks not allowed, blank in home")
            << "<AllowSpaceInPath>false</AllowSpaceInPath>" << QString() << "a b" << "/MyProduct";
        QTest::newRow("blanks not allowed") << "<AllowSpaceInPath>false</AllowSpaceInPath>" << QString()
                                            << "home" << "@home/MyProduct";
    }

    void defaultPath()
    {
        QFETCH(QString, config);
        QFETCH(QString, targetDir);
        QFETCH(QString, home);
        QFETCH(QString, expected);

        QTemporaryDir homes;
        const QString homePath = homes.filePath(home);
        QVERIFY(QDir().mkpath(homePath));
        // HOME is changed before the fixture is built and, by the order of declaration, restored
        // only after the fixture is gone.
        const HomeDirectory homeDirectory(homePath);

        PageSetFixture fixture(BinaryContent::InstallerMarker, config);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->setValue(QStringLiteral("ProductName"), QStringLiteral("My Product"));
        // An empty value makes the page build its proposal from ProductName; a value such as "~/x"
        // is kept, with the home directory filled in.
        fixture.core()->setValue(QStringLiteral("TargetDir"), targetDir);
        auto *page = fixture.page<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        QVERIFY(page);
        // Called directly, as the wizard is not started in this test.
        page->initializePage();

        // A row without "@home", such as "/MyProduct", passes through the replacement unchanged.
        QCOMPARE(lineEdit(page)->text(), expected.replace(QLatin1String("@home"), homePath));
        QCOMPARE(KarvoTest::plainText(page->title()), QStringLiteral("Installation Folder"));
    }

    // An empty changedTo means that the core must not report any new directory.
    void checkWhileTyping_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("changedTo");

        QTest::newRow("relative") << "rel/dir"
            << "The installation path cannot be relative, please specify an absolute path." << QString();
        QTest::newRow("blanks around") << " /opt/p " << QString() << "/opt/p";
    }

    void checkWhileTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QString, warning);
        QFETCH(QString, changedTo);

        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        auto *page = fixture.page<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        fixture.start();
        // Makes the page the first one, so that it is entered without loading a repository on the
        // way.
        fixture.gui()->setStartId(PackageManagerCore::TargetDirectory);
        fixture.gui()->restart();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::TargetDirectory));
        QSignalSpy changed(fixture.core(), &PackageManagerCore::installDirectoryChanged);
        QSignalSpy checked(page, &QWizardPage::completeChanged);

        lineEdit(page)->clear();
        QTest::keyClicks(lineEdit(page), typed);
        // Drops what the typing itself reported. Only signals from the delayed check that follows
        // are counted.
        changed.clear();
        // The check waits until the typing pauses: the seven keys of "rel/dir" lead to no check at
        // first and then to a single one, not to seven.
        QCOMPARE(checked.count(), 0);
        QTRY_COMPARE(checked.count(), 1);

        QCOMPARE(warningLabel(page)->text(), warning);
        // The label is red even while it is empty, so a warning needs no change of colour when it
        // appears.
        QCOMPARE(warningLabel(page)->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(fixture.forwardButton()->isEnabled(), warning.isEmpty());
        if (changedTo.isEmpty()) {
            QCOMPARE(changed.count(), 0);
        } else {
            QVERIFY(changed.count() > 0);
            QCOMPARE(changed.last().first().toString(), changedTo);
        }
    }

    // The box column names the one message box expected, or is empty when the page must not ask.
    void existingDirectory_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("overwriteAnswer");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<bool>("shown");

        QTest::newRow("holds the maintenance tool") << "true" << "tool" << int(QMessageBox::Yes)
                                                    << "TargetDirectoryInUse" << false << true;
        QTest::newRow("a file") << "true" << "file" << int(QMessageBox::Yes) << "WrongTargetDirectory"
                                << false << true;
        QTest::newRow("not empty, yes") << "true" << "full" << int(QMessageBox::Yes)
                                        << "OverwriteTargetDirectory" << true << true;
        QTest::newRow("not empty, no") << "true" << "full" << int(QMessageBox::No)
                                       << "OverwriteTargetDirectory" << false << true;
        // With No as the answer, an unexpected question would also stop the page, so the row would
        // fail on both comparisons.
        QTest::newRow("empty") << "true" << "empty" << int(QMessageBox::No) << QString() << true << true;
        // When the directory is not going to be removed, its content is no reason to ask.
        QTest::newRow("not removed") << "false" << "full" << int(QMessageBox::No) << QString() << true << true;
        // A wizard that is not shown skips the checks, even for a directory that holds the
        // maintenance tool.
        QTest::newRow("silent wizard") << "true" << "tool" << int(QMessageBox::No) << QString() << true << false;
    }

    void existingDirectory()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(QString, target);
        QFETCH(int, overwriteAnswer);
        QFETCH(QString, box);
        QFETCH(bool, passes);
        QFETCH(bool, shown);

        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The first two boxes only inform, so Ok is their answer in every row; the answer to the
        // overwrite question comes from the row.
        fixture.answer(QStringLiteral("TargetDirectoryInUse"), QMessageBox::Ok);
        fixture.answer(QStringLiteral("WrongTargetDirectory"), QMessageBox::Ok);
        fixture.answer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::StandardButton(overwriteAnswer));
        fixture.core()->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);

        QTemporaryDir dir;
        const QString path = dir.filePath(target);
        if (target == QLatin1String("file")) {
            QVERIFY(KarvoTest::writeFile(path));
        } else {
            QVERIFY(QDir().mkpath(path));
            if (target == QLatin1String("tool"))
                QVERIFY(KarvoTest::writeFile(path + QLatin1Char('/') + fixture.core()->settings().maintenanceToolName()));
            // The "tool" directory gets this file too. It is therefore also not empty, yet only
            // TargetDirectoryInUse is expected: that check comes first and ends the validation.
            if (target != QLatin1String("empty"))
                QVERIFY(KarvoTest::writeFile(path + QLatin1String("/kept.txt")));
        }

        auto *page = fixture.page<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        fixture.gui()->setStartId(PackageManagerCore::TargetDirectory);
        fixture.gui()->restart();
        fixture.gui()->setVisible(shown);
        lineEdit(page)->setText(path);

        // Capturing starts just before the validation, so boxes from the setup cannot be mistaken
        // for its own.
        const KarvoTest::LogCapture log;
        QCOMPARE(fixture.gui()->validateCurrentPage(), passes);
        QCOMPARE(answeredBoxes(log), box.isEmpty() ? QStringList() : QStringList{ box });
        // Validating must not delete anything, not even after Yes. The "/." suffix makes the check
        // hold only for a directory; the plain file is looked up by its own path.
        QVERIFY(QFileInfo::exists(path + (target == QLatin1String("file") ? QString() : QStringLiteral("/."))));
    }

    void leavingStoresTheTrimmedPath()
    {
        QTemporaryDir repository;
        const QString sources = repository.filePath(QStringLiteral("sources"));
        // Going forward from the page needs a repository that can be loaded, here with a single
        // package that is selected by default.
        KarvoTest::writeSourcePackage(sources, QStringLiteral("A"),
            "<Default>true</Default><Licenses><License name=\"Alpha\" file=\"alpha.txt\"/></Licenses>",
            { { QStringLiteral("alpha.txt"), "alpha" } });
        KarvoTest::generateRepository(sources, repository.filePath(QStringLiteral("repository")));

        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.setRepositories({ QUrl::fromLocalFile(repository.filePath(QStringLiteral("repository"))) });
        auto *page = fixture.page<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        fixture.start();
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::TargetDirectory));

        // The blanks around the path must be gone from the stored value.
        lineEdit(page)->setText(QStringLiteral("  /opt/next  "));
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::ComponentSelection));
        QCOMPARE(fixture.core()->value(QStringLiteral("TargetDir")), QStringLiteral("/opt/next"));

        fixture.gui()->back();
        // Leaving backwards stores the path as well, so the introduction page is reached with the
        // new value in the core.
        lineEdit(page)->setText(QStringLiteral(" /opt/back "));
        fixture.gui()->back();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(fixture.core()->value(QStringLiteral("TargetDir")), QStringLiteral("/opt/back"));
    }

    void browse_data()
    {
        QTest::addColumn<bool>("chooseShown");

        QTest::newRow("the shown directory") << true;
        QTest::newRow("another directory") << false;
    }

    void browse()
    {
        QFETCH(bool, chooseShown);

        QTemporaryDir dir;
        const QString shown = dir.filePath(QStringLiteral("shown"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(shown) && QDir().mkpath(other));

        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        auto *page = fixture.page<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        fixture.gui()->setStartId(PackageManagerCore::TargetDirectory);
        fixture.start();
        // The blank at the end tells the raw text from the trimmed path: the dialog must start in
        // the trimmed one, while the raw text may stay as it is.
        lineEdit(page)->setText(shown + QLatin1Char(' '));
        QSignalSpy edits(lineEdit(page), &QLineEdit::textChanged);

        QString title;
        QString startDirectory;
        // click() blocks while the dialog is open. The zero timer fires in the dialog's own event
        // loop, and the captured locals are still alive then.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            title = dialog->windowTitle();
            startDirectory = dialog->directory().absolutePath();
            dialog->setDirectory(chooseShown ? shown : other);
            // accept() is protected in QFileDialog, so it is called through the meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        page->findChild<QPushButton *>(QStringLiteral("BrowseDirectoryButton"))->click();

        QCOMPARE(title, QStringLiteral("Select Installation Folder"));
        QCOMPARE(startDirectory, shown);
        // Choosing the directory already shown counts as no change: the text is not set again and
        // even keeps its blank. Another directory replaces the text in a single edit.
        QCOMPARE(edits.count(), chooseShown ? 0 : 1);
        QCOMPARE(lineEdit(page)->text(), chooseShown ? shown + QLatin1Char(' ') : other);
    }
};

KARVO_TEST(TstTargetDirectoryPage)
#include "tst_targetdirectorypage_gui.moc"
