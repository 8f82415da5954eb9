/*
 * Builds PerformInstallationForm on a bare widget and inspects its children by object name.
 * Progress comes from the ProgressCoordinator singleton: the tests set label text, points or
 * status there, and the form shows them on a signal or when told to update, while detail lines are
 * appended to the form directly. Because the coordinator outlives a single test, init resets it
 * first. The image tests write pictures to a temporary directory and read back the label's pixmap,
 * one of them also the captured warnings.
 */
#include "corefixture.h"
#include "logcapture.h"
#include "testregistry.h"

#include <config/settings.h>
#include <core/progresscoordinator.h>
#include <gui/aspectratiolabel.h>
#include <gui/performinstallationform.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

using KarvoTest::CoreFixture;

// A page-like widget with a form built into it.
struct FormOnWidget
{
    explicit FormOnWidget(Karvo::PackageManagerCore *core)
        : form(new Karvo::PerformInstallationForm(core, &widget))
    {
        // This call creates the named children, so lookups through child() depend on it having
        // run.
        form->setupUi(&widget);
    }

    // Returns null if no descendant has both the type and the name, so a wrong type fails just
    // like a missing widget.
    template<typename T>
    T *child(const char *name) { return widget.findChild<T *>(QLatin1String(name)); }

    // Members are initialised in declaration order. The widget has to stay ahead of the form,
    // whose constructor receives its address.
    QWidget widget;
    Karvo::PerformInstallationForm *form;
};

class TstPerformInstallationForm : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so points and texts left in
    // the singleton do not leak into the next one.
    void init()
    {
        Karvo::ProgressCoordinator::instance()->reset();
    }

    void buildsTheWidgets()
    {
        CoreFixture fixture;
        FormOnWidget page(fixture.core());

        auto *bar = page.child<QProgressBar>("ProgressBar");
        QVERIFY(bar);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        // These lookups ask for a plain QWidget and so prove only that the names exist. The typed
        // lookups further down cover the classes of four of them.
        for (const char *name : { "ProgressLabel", "DownloadStatus", "ProductImagesScrollArea",
                 "DetailsButton", "DetailsBrowser" }) {
            QVERIFY2(page.widget.findChild<QWidget *>(QLatin1String(name)), name);
        }
        QCOMPARE(page.child<QScrollArea>("ProductImagesScrollArea")->widget(),
            page.child<Karvo::AspectRatioLabel>("ProductImagesLabel"));
        QCOMPARE(page.child<QLabel>("DownloadStatus")->textFormat(), Qt::RichText);
        QVERIFY(page.child<QTextEdit>("DetailsBrowser")->isReadOnly());
        QVERIFY(page.form->isShowingDetails());
    }

    void togglesBetweenDetailsAndImages()
    {
        CoreFixture fixture;
        FormOnWidget page(fixture.core());
        QSignalSpy changed(page.form, &Karvo::PerformInstallationForm::showDetailsChanged);
        auto *button = page.child<QPushButton>("DetailsButton");
        auto *images = page.child<QScrollArea>("ProductImagesScrollArea");

        // Details are showing at the start, so the first toggle hides them and emits once. The
        // enableDetails call after it must neither bring them back nor emit, which the count of 1
        // confirms.
        page.form->toggleDetails();
        page.form->enableDetails();
        QVERIFY(!page.form->isShowingDetails());
        // The page widget is not shown in this test, so isVisible would be false whatever the form
        // does. isHidden reflects the form's explicit choice.
        QVERIFY(!images->isHidden());
        QCOMPARE(button->text(), QStringLiteral("&Show Details"));
        QCOMPARE(changed.size(), 1);

        page.form->toggleDetails();
        QVERIFY(page.form->isShowingDetails());
        QVERIFY(images->isHidden());
        QCOMPARE(button->text(), QStringLiteral("&Hide Details"));

        page.form->toggleDetails();
        QVERIFY(!page.form->isShowingDetails());
        QVERIFY(!images->isHidden());
        QCOMPARE(button->text(), QStringLiteral("&Show Details"));
        QCOMPARE(changed.size(), 3);

        // enableDetails turns the button back on without touching what is displayed: after three
        // toggles the signal count stays at 3.
        page.form->setDetailsButtonEnabled(false);
        page.form->enableDetails();
        QVERIFY(button->isEnabled());
        QCOMPARE(changed.size(), 3);
    }

    void collectsDetailsAndStatus()
    {
        CoreFixture fixture;
        FormOnWidget page(fixture.core());
        auto *coordinator = Karvo::ProgressCoordinator::instance();

        // If the form listened to this signal itself, the text would stand before "first" and the
        // comparison below would fail.
        coordinator->emitDetailTextChanged(QStringLiteral("ignored: the page connects the details"));
        page.form->appendProgressDetails(QStringLiteral("first"));
        page.form->appendProgressDetails(QStringLiteral("second"));
        QCOMPARE(page.child<QTextEdit>("DetailsBrowser")->toPlainText(), QStringLiteral("first\nsecond"));
        page.form->clearDetailsBrowser();
        QVERIFY(page.child<QTextEdit>("DetailsBrowser")->toPlainText().isEmpty());

        // The status travels by signal, so the label has it without a call to updateProgress, and
        // its markup is passed on unchanged.
        coordinator->emitAdditionalProgressStatus(QStringLiteral("Downloading <b>1</b> of 2"));
        QCOMPARE(page.child<QLabel>("DownloadStatus")->text(), QStringLiteral("Downloading <b>1</b> of 2"));
    }

    // Detail lines carry catalogue texts: markup in them is shown as written.
    void detailsAreText_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("shown");

        QTest::newRow("markup") << QStringList{ "Installing component <u>Evil</u> <img src=\"x.png\">", "&amp;" }
                                << "Installing component <u>Evil</u> <img src=\"x.png\">\n&amp;";
        // An appended line starts on a new line and keeps its own breaks. "first" followed by a
        // text that begins with a break therefore gives two breaks in a row, seen as a blank line.
        QTest::newRow("line breaks") << QStringList{ "first", "\nDownloading packages...", "a\nb" }
                                     << "first\n\nDownloading packages...\na\nb";
        // An empty line put into an empty browser leaves no trace: the next text starts at the
        // top, without a leading break.
        QTest::newRow("empty first line") << QStringList{ "", "<b>x</b>" } << "<b>x</b>";
    }

    void detailsAreText()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, shown);

        CoreFixture fixture;
        FormOnWidget page(fixture.core());
        for (const QString &line : lines)
            page.form->appendProgressDetails(line);
        auto *browser = page.child<QTextEdit>("DetailsBrowser");
        QCOMPARE(browser->toPlainText(), shown);
        // Escaped text appears in the HTML as &lt;img, so a literal <img could only come from a
        // real image. Likewise, "underline" would only appear as formatting made from the <u> tag.
        QVERIFY(!browser->toHtml().contains(QLatin1String("<img")));
        QVERIFY(!browser->toHtml().contains(QLatin1String("underline")));
    }

    void elidesTheLabelOnceAndSharesTheLastText()
    {
        CoreFixture fixture;
        FormOnWidget first(fixture.core());
        FormOnWidget second(fixture.core());
        auto *label = first.child<QLabel>("ProgressLabel");
        // At 80 pixels the long text cannot fit, which forces the form to shorten it.
        label->resize(80, label->height());
        auto *coordinator = Karvo::ProgressCoordinator::instance();

        const QString longText = QStringLiteral("Installing a component with a very long name indeed");
        coordinator->setLabelText(longText);
        first.form->updateProgress();
        QVERIFY(label->text().size() < longText.size());
        // The exact cut depends on the font, so only the first four characters are compared, to
        // show that the beginning survives.
        QVERIFY(longText.startsWith(label->text().left(4)));

        // The text last shown is remembered across forms. The first form has already displayed
        // this one, so the second form treats it as unchanged and its label stays empty.
        second.form->updateProgress();
        QVERIFY(second.child<QLabel>("ProgressLabel")->text().isEmpty());

        // A new text gets past the unchanged check, and 2000 pixels leave room for it, so it must
        // appear in full.
        label->resize(2000, label->height());
        coordinator->setLabelText(QStringLiteral("Done"));
        first.form->updateProgress();
        QCOMPARE(label->text(), QStringLiteral("Done"));
    }

    void stopShowsTheFinalPercentage()
    {
        CoreFixture fixture;
        FormOnWidget page(fixture.core());
        auto *coordinator = Karvo::ProgressCoordinator::instance();
        auto *bar = page.child<QProgressBar>("ProgressBar");

        coordinator->addManualPercentagePoints(40);
        // Starting updates the bar at once: 40 is read without the event loop having run.
        page.form->startUpdateProgress();
        QCOMPARE(bar->value(), 40);
        coordinator->addManualPercentagePoints(60);
        // Stopping makes one last update, so the points added since the start are included: 40 +
        // 60 = 100.
        page.form->stopUpdateProgress();
        QCOMPARE(bar->value(), 100);
        // After the reset an update would pull the bar away from 100. The wait gives a still
        // running update the time to do so.
        coordinator->reset();
        QTest::qWait(100);
        QCOMPARE(bar->value(), 100);
    }

    void loadsProductImages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("warning");

        QTest::newRow("relative to the prefix") << "banner.png" << false << true << QString();
        QTest::newRow("absolute") << "banner.png" << true << true << QString();
        // The two failures report different names. A missing file is named as it was passed in, an
        // undecodable one by its full path below the prefix.
        QTest::newRow("missing, as given") << "absent.png" << false << false
                                           << "Image file does not exist: \"absent.png\"";
        QTest::newRow("undecodable, resolved") << "broken.png" << false << false
                                               << "\"Failed to load image '%1/broken.png' : %2.\"";
    }

    void loadsProductImages()
    {
        QFETCH(QString, name);
        QFETCH(bool, absolute);
        QFETCH(bool, shown);
        QFETCH(QString, warning);

        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(prefix.filePath(QStringLiteral("banner.png"))));
        QFile broken(prefix.filePath(QStringLiteral("broken.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file exists but holds no image data, so the failure comes from decoding and not from
        // the lookup.
        broken.write("not a picture");
        broken.close();
        const QString configFile = prefix.filePath(QStringLiteral("config.xml"));
        QFile config(configFile);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<Installer><Name>Product</Name><Version>1.0</Version></Installer>");
        config.close();

        CoreFixture fixture;
        // Loading the settings with the temporary directory as prefix makes it the base for
        // relative image names.
        fixture.core()->settings() = Karvo::Settings::fromFileAndPrefix(configFile, prefix.path(),
            Karvo::Settings::StrictParsing);
        FormOnWidget page(fixture.core());
        auto *label = page.child<Karvo::AspectRatioLabel>("ProductImagesLabel");
        label->resize(40, 20);

        // Capturing starts after the setup, so only messages logged from here on can be counted.
        KarvoTest::LogCapture log;
        page.form->setImageFromFileName(absolute ? prefix.filePath(name) : name,
            QStringLiteral("https://example.org/"));
        QCOMPARE(!label->pixmap().isNull(), shown);
        const QStringList warnings = log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"));
        if (warning.isEmpty()) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(warnings.size(), 1);
            // The decoder's error text belongs to Qt, so it is obtained by reading the same file
            // again. The two-argument arg() replaces both markers in one pass, so a percent sign
            // in the path is not taken for a marker. The warning for the missing file has no
            // markers and is compared as it stands.
            if (warning.contains(QLatin1String("%2"))) {
                QImageReader reader(prefix.filePath(name));
                reader.read();
                warning = warning.arg(prefix.path(), reader.errorString());
            }
            QCOMPARE(warnings.first(), warning);
        }
    }

    void aMissingImageKeepsTheOneShown()
    {
        CoreFixture fixture;
        QTemporaryDir dir;
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString file = dir.filePath(QStringLiteral("shown.png"));
        QVERIFY(image.save(file));
        FormOnWidget page(fixture.core());
        auto *label = page.child<Karvo::AspectRatioLabel>("ProductImagesLabel");
        label->resize(10, 10);

        page.form->setImageFromFileName(file, QString());
        // The cache key changes when a pixmap is replaced, even by an identical picture, so an
        // equal key afterwards proves that the label was left alone.
        const qint64 shown = label->pixmap().cacheKey();
        KarvoTest::LogCapture log;
        page.form->setImageFromFileName(dir.filePath(QStringLiteral("gone.png")), QString());
        QCOMPARE(label->pixmap().cacheKey(), shown);
    }
};

KARVO_TEST(TstPerformInstallationForm)
#include "tst_performinstallationform_gui.moc"
