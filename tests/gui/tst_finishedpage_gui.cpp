/*
 * Puts the finished page at the end of a short wizard, gives the core an outcome without running
 * an installation, and checks texts, buttons and what leaving the page does. FinishedWizard does
 * the common part: it creates the pages for the core's mode, sets the status and then enters the
 * page, so mode and values such as RunProgram must be set on the core beforehand. An installer or
 * uninstaller ends on this page with Finish. A package manager or updater has a restart page
 * behind it, so there Commit leads to the restart and the Cancel button takes the part of Finish.
 */
#include "corefixture.h"
#include "pagewizard.h"
#include "testregistry.h"

#include <core/packagemanagercore_p.h>
#include <gui/clickablelabel.h>
#include <gui/finishedpage.h>
#include <gui/restartpage.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::PackageManagerCore;
using KarvoTest::CoreFixture;

// Stands in for the desktop's file manager.
class OpenedFolders : public QObject
{
    Q_OBJECT

public:
    // Qt calls the slot by its name, so open has to stay a slot that takes one URL. The handler
    // applies to the whole process, not just to the wizard under test.
    OpenedFolders() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Qt keeps a pointer to this object, so the handler has to be removed before the object goes.
    ~OpenedFolders() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;

public slots:
    // Records the URL and opens nothing, so a click in a test starts no file manager.
    void open(const QUrl &url) { urls.append(url); }
};

// The finished page after a plain first page, and in a maintenance mode the
// restart page behind it, as the page sets have them.
static QMap<int, QWizardPage *> finishedPages(Karvo::FinishedPage *page, Karvo::RestartPage *restartPage)
{
    QMap<int, QWizardPage *> pages { { 0x1000, nullptr }, { 0x8000, page } };
    // With a page behind it 0x8000 is no longer the last one, so the wizard does not offer Finish
    // there. This is what makes the buttons differ between the modes.
    if (restartPage)
        pages.insert(0x8001, restartPage);
    return pages;
}

struct FinishedWizard
{
    // The restart page is created according to the mode the core has at this moment. Switching the
    // mode afterwards would leave the wizard with the wrong set of pages.
    FinishedWizard(PackageManagerCore *core, int status)
        : page(new Karvo::FinishedPage(core))
        , restartPage(core->isPackageManager() || core->isUpdater() ? new Karvo::RestartPage(core) : nullptr)
        , wizard(core, finishedPages(page, restartPage))
    {
        // Stands for a finished run. It has to come before next(), because the page chooses its
        // texts by the status when it is entered.
        Karvo::PackageManagerCorePrivate::get(core)->setStatus(status);
        wizard.show();
        wizard.next();
    }

    template<typename T = QWidget>
    T *child(const char *name) const { return page->findChild<T *>(QLatin1String(name)); }
    QString message() const { return child<QLabel>("MessageLabel")->text(); }

    // Both page pointers come before the wizard, which takes them in its initializer. The restart
    // page is null for an installer and an uninstaller, so only the tests of the maintenance modes
    // may use it.
    Karvo::FinishedPage *page;
    Karvo::RestartPage *restartPage;
    PageWizard wizard;
};

class TstFinishedPage : public QObject
{
    Q_OBJECT

private slots:
    void reportsTheOutcome_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("location");
        QTest::addColumn<bool>("runBox");

        // Part of the message wherever an installation or a generated installer is left on disk.
        // The path itself is not in the message but in LocationLabel.
        const QString where = QStringLiteral("\n\nYou find your installation in this location on your computer:");
        const QString failed = QStringLiteral("Product installation was not complete or was interrupted by some reason.");
        QTest::newRow("installer") << "installer" << false << int(PackageManagerCore::Success)
                                   << "Product has now been installed on your computer." + where << true << true;
        QTest::newRow("installer, failed") << "installer" << false << int(PackageManagerCore::Failure)
                                           << failed << false << false;
        // A canceled run and a failed one give the same text.
        QTest::newRow("installer, canceled") << "installer" << false << int(PackageManagerCore::Canceled)
                                             << failed << false << false;
        QTest::newRow("uninstaller") << "uninstaller" << false << int(PackageManagerCore::Success)
                                     << "Product has now been uninstalled from your computer." << false << false;
        // Has a location to show but no program to start, so it is the one row where the two flags
        // differ.
        QTest::newRow("offline generation") << "installer" << true << int(PackageManagerCore::Success)
                                            << "Offline installer has now been generated." + where << true << false;
        QTest::newRow("package manager") << "packagemanager" << false << int(PackageManagerCore::Success)
                                         << "Product has now been installed on your computer." + where << true << true;
        QTest::newRow("updater, essential update") << "updater" << false << int(PackageManagerCore::EssentialUpdated)
                                                   << "Product has now been updated on your computer." + where
                                                   << true << true;
    }

    void reportsTheOutcome()
    {
        QFETCH(QString, mode);
        QFETCH(bool, offline);
        QFETCH(int, status);
        QFETCH(bool, location);

        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        KarvoTest::switchMode(core, mode);
        if (offline)
            core->setOfflineGenerator();
        // Set for all rows, so a missing check box is due to the mode or the status and not to a
        // missing program.
        core->setValue(QStringLiteral("RunProgram"), QStringLiteral("/bin/true"));
        FinishedWizard finished(core, status);

        QTEST(finished.message(), "message");
        QCOMPARE(finished.child("LocationLabel")->isVisible(), location);
        if (location)
            QCOMPARE(finished.child<QLabel>("LocationLabel")->text(), fixture.targetDir());
        QTEST(finished.child("RunItCheckBox")->isVisible(), "runBox");
        QVERIFY(finished.child("FinishText")->isVisible());
        // The button's name is taken from the wizard instead of being written out, without the
        // mnemonic mark: "&Finish" becomes "Finish" in the sentence.
        QCOMPARE(finished.child<QLabel>("FinishText")->text(), QStringLiteral("\nSelect %1 to close the Product Setup.")
            .arg(finished.wizard.defaultButtonText(QWizard::FinishButton).remove(QLatin1Char('&'))));
        if (status != PackageManagerCore::Success && status != PackageManagerCore::EssentialUpdated)
            QVERIFY(finished.page->title().contains(QStringLiteral("Product installation was unsuccessful.")));

        auto *cancel = qobject_cast<QPushButton *>(finished.wizard.button(QWizard::CancelButton));
        const bool maintenance = mode == QLatin1String("packagemanager") || mode == QLatin1String("updater");
        QCOMPARE(cancel->isVisible(), maintenance);
        // Here Commit reads Restart and Cancel borrows the text of Finish. Cancel is also the
        // default button, except after an essential update.
        if (maintenance) {
            QCOMPARE(finished.wizard.buttonText(QWizard::CommitButton), QStringLiteral("Restart"));
            QCOMPARE(cancel->text(), finished.wizard.defaultButtonText(QWizard::FinishButton));
            QCOMPARE(cancel->isDefault(), status != PackageManagerCore::EssentialUpdated);
        }
    }

    // The run has finished: closing the window, by any road, keeps its
    // status.
    void closingKeepsTheStatus_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("close");

        // Converted to int, because a data row must hold exactly the type its column was declared
        // with.
        const int success = PackageManagerCore::Success;
        QTest::newRow("installer, Escape") << "installer" << success << "escape";
        QTest::newRow("installer, window closed") << "installer" << success << "close";
        QTest::newRow("installer, failed, Escape") << "installer" << int(PackageManagerCore::Failure) << "escape";
        QTest::newRow("uninstaller, window closed") << "uninstaller" << success << "close";
        QTest::newRow("package manager, Escape") << "packagemanager" << success << "escape";
    }

    void closingKeepsTheStatus()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QString, close);

        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        KarvoTest::switchMode(core, mode);
        FinishedWizard finished(core, status);
        // Both roads have to end in one rejection: Escape goes through the dialog's key handling,
        // close() through its close event.
        QSignalSpy rejected(&finished.wizard, &QDialog::rejected);
        if (close == QLatin1String("escape"))
            QTest::keyClick(&finished.wizard, Qt::Key_Escape);
        else
            finished.wizard.close();
        QCOMPARE(rejected.size(), 1);
        QVERIFY(!finished.wizard.isVisible());
        // Rejecting the wizard during a run would set Canceled, as the restart test below shows
        // after its second round.
        QCOMPARE(int(core->status()), status);
    }

    void finishedTextWinsWhateverTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("success") << int(PackageManagerCore::Success);
        QTest::newRow("failure") << int(PackageManagerCore::Failure);
    }

    void finishedTextWinsWhateverTheStatus()
    {
        QFETCH(int, status);
        CoreFixture fixture;
        fixture.core()->setValue(QStringLiteral("FinishedText"), QStringLiteral("Read the notes."));
        // Set together with the custom text to show that the text replaces the message and the
        // location but leaves the check box alone. With FinishedText the box is there even after a
        // failure, unlike in reportsTheOutcome.
        fixture.core()->setValue(QStringLiteral("RunProgram"), QStringLiteral("/bin/true"));
        // The placeholder takes the product name, so this becomes "Start Product at once".
        fixture.core()->setValue(QStringLiteral("RunProgramDescription"), QStringLiteral("Start %1 at once"));
        FinishedWizard finished(fixture.core(), status);

        QCOMPARE(finished.message(), QStringLiteral("Read the notes."));
        QVERIFY(!finished.child("LocationLabel")->isVisible());
        QVERIFY(finished.child("RunItCheckBox")->isVisible());
        QCOMPARE(finished.child<QCheckBox>("RunItCheckBox")->text(), QStringLiteral("Start Product at once"));
    }

    void finishStartsTheProgramOnlyWhenChecked_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("started");

        QTest::newRow("installer, checked") << "installer" << true << true;
        QTest::newRow("installer, unchecked") << "installer" << false << false;
        // Checked has no effect in this row: the uninstaller does not show the box.
        QTest::newRow("uninstaller") << "uninstaller" << true << false;
        QTest::newRow("package manager, checked") << "packagemanager" << true << true;
    }

    void finishStartsTheProgramOnlyWhenChecked()
    {
        QFETCH(QString, mode);
        QFETCH(bool, checked);

        QTemporaryDir dir;
        // The program started is touch with this path as its argument, so the file exists exactly
        // if the program has run.
        const QString marker = dir.filePath(QStringLiteral("started"));
        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        KarvoTest::switchMode(core, mode);
        core->setValue(QStringLiteral("RunProgram"), QStringLiteral("/usr/bin/touch"));
        core->setValue(QStringLiteral("RunProgramArguments"), marker);
        FinishedWizard finished(core, PackageManagerCore::Success);
        auto *box = finished.child<QCheckBox>("RunItCheckBox");
        // A hidden box is left as it is, since a user could not reach it either.
        if (box->isVisible())
            box->setChecked(checked);

        // True for the uninstaller as well: both close with Finish, while the maintenance modes
        // close with the Cancel button.
        const bool installer = mode == QLatin1String("installer") || mode == QLatin1String("uninstaller");
        QTest::mouseClick(finished.wizard.button(installer ? QWizard::FinishButton : QWizard::CancelButton),
            Qt::LeftButton);
        QFETCH(bool, started);
        // The program runs in a process of its own, so its file may appear after the click has
        // returned. An expected start gets up to ten seconds. If none is expected, 300 ms are
        // allowed for a wrong one to show itself.
        if (started)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        else
            QTest::qWait(300);
        QCOMPARE(QFile::exists(marker), started);
        QVERIFY(!finished.wizard.isVisible());
    }

    void locationOpensTheTarget()
    {
        CoreFixture fixture;
        FinishedWizard finished(fixture.core(), PackageManagerCore::Success);
        // Has to exist before the click, which would otherwise go to the real desktop.
        OpenedFolders folders;
        QTest::mouseClick(finished.child("LocationLabel"), Qt::LeftButton);
        // Compared in canonical form, since a temporary directory may be reached through a
        // symbolic link.
        QCOMPARE(folders.urls, QList<QUrl> { QUrl::fromLocalFile(QFileInfo(fixture.targetDir()).canonicalFilePath()) });
    }

    // Restart leads to the introduction page with the Cancel button of a
    // first round, which cancels the run.
    void restartStartsOverWithTheNormalCancel()
    {
        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        core->setPackageManager();
        FinishedWizard finished(core, PackageManagerCore::Success);
        QSignalSpy restart(finished.restartPage, &Karvo::RestartPage::restart);
        QSignalSpy coreFinish(core, &PackageManagerCore::finishButtonClicked);

        finished.wizard.button(QWizard::CommitButton)->click();
        QCOMPARE(finished.wizard.currentId(), 0x8001);
        // The restart is not signalled from within the click but later from the event loop, so the
        // list is empty here and filled in the next line.
        QVERIFY(restart.isEmpty());
        QTRY_COMPARE(restart.size(), 1);
        QVERIFY(finished.wizard.isVisible());
        QCOMPARE(finished.restartPage->nextId(), 0x1000);

        // Nothing in this test listens to the restart signal, so the wizard is sent back by hand.
        finished.wizard.restart();
        QCOMPARE(finished.wizard.currentId(), 0x1000);
        QAbstractButton *cancel = finished.wizard.button(QWizard::CancelButton);
        // The finished page had turned Cancel into its closing button. In the new round it has to
        // be an ordinary Cancel again, present and enabled.
        QVERIFY(!finished.wizard.testOption(QWizard::NoCancelButton));
        QVERIFY(cancel->isVisible());
        QVERIFY(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(!finished.wizard.isVisible());
        // The click must not be taken for Finish: the core gets no finish signal, and the Success
        // of the first round gives way to Canceled.
        QVERIFY(coreFinish.isEmpty());
        QCOMPARE(core->status(), PackageManagerCore::Canceled);
    }

    void hardRestartClosesTheWizard()
    {
        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        core->setUpdater();
        FinishedWizard finished(core, PackageManagerCore::Success);
        // Set after the page was entered, so the flag has to be looked at when the button is
        // clicked.
        core->setNeedsHardRestart(true);
        QSignalSpy accepted(&finished.wizard, &QDialog::accepted);
        QSignalSpy restart(finished.restartPage, &Karvo::RestartPage::restart);

        finished.wizard.button(QWizard::CommitButton)->click();
        QCOMPARE(accepted.size(), 1);
        // A soft restart sends its signal from the event loop, so the loop is given a moment
        // before the list is checked to be still empty.
        QTest::qWait(20);
        QVERIFY(restart.isEmpty());
    }
};

KARVO_TEST(TstFinishedPage)
#include "tst_finishedpage_gui.moc"
