/*
 * Builds a SpaceWidget over a test core and reads back its label texts and the visibility of its
 * two warnings. The widget's second constructor argument divides the tests: with true it has the
 * available-space text and the warning labels, with false it has no LabelWithPixmap. Some tests
 * prepare the core first and then build the widget, others emit the core's availableSpaceChanged
 * signal at a finished widget. Sizes that depend on the machine or on the core are computed while
 * the test runs, with the same humanReadableSize formatting that the label must show.
 */
#include "componentset.h"
#include "corefixture.h"
#include "testregistry.h"

#include <common/fileutils.h>
#include <gui/labelwithpixmap.h>
#include <gui/spacewidget.h>
#include <updater/volumeinfo.h>

#include <QLabel>
#include <QTest>

using KarvoTest::ComponentSet;
using KarvoTest::CoreFixture;

// Only direct children are searched, so the LabelText label nested inside a LabelWithPixmap stays
// out of the list.
static QStringList labelTexts(const QWidget &widget)
{
    QStringList texts;
    const QList<QLabel *> labels = widget.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QLabel *label : labels)
        texts.append(label->text());
    return texts;
}

// Goes through the named LabelWithPixmap to its inner label. The result is null when either one is
// missing, so callers check first that the warning exists.
static QLabel *warningText(const QWidget &widget, const char *name)
{
    auto *warning = widget.findChild<Karvo::LabelWithPixmap *>(QLatin1String(name));
    return warning ? warning->findChild<QLabel *>(QStringLiteral("LabelText")) : nullptr;
}

class TstSpaceWidget : public QObject
{
    Q_OBJECT

private slots:
    void showsAvailableSpaceOfTheTarget()
    {
        CoreFixture fixture;
        // Queries the volume anew on each call, so the two samples below can differ.
        const auto available = [&fixture] {
            return QStringLiteral("Space available: %1").arg(Karvo::humanReadableSize(
                qint64(ZvUpdater::VolumeInfo::fromPath(fixture.targetDir()).availableSize()), 2));
        };
        // Other programs write to the same volume meanwhile.
        const QString before = available();
        Karvo::SpaceWidget widget(fixture.core(), true);
        const QString after = available();
        const QStringList texts = labelTexts(widget);
        // The widget is built between the two samples, so its text may match either one if the
        // free space changed in between.
        QVERIFY2(texts.contains(before) || texts.contains(after), qPrintable(texts.join(QLatin1Char(','))));
    }

    void showsRequiredOrFreedSpace_data()
    {
        QTest::addColumn<QString>("components");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("deselect");
        QTest::addColumn<QString>("text");

        // 1610612736 bytes are 1.5 * 1024^3, which two decimals show as 1.50 GB. This row keeps a
        // %1 for the core's own required size, while the removal row spells out the whole text.
        QTest::newRow("install") << "A checked UncompressedSize=1610612736" << "installer" << QString()
                                 << "Space required: %1";
        QTest::newRow("remove") << "A installed UncompressedSize=1610612736;B installed" << "packagemanager"
                                << "A" << "Space freed: 1.50 GB";
    }

    void showsRequiredOrFreedSpace()
    {
        QFETCH(QString, components);
        QFETCH(QString, mode);
        QFETCH(QString, deselect);

        CoreFixture fixture;
        ComponentSet set(fixture, components, mode);
        // Stops here if the components could not be set up, since the steps below rely on them.
        QVERIFY(set.isValid());
        // The deselection has to come before the recalculation, which then sees A as installed but
        // no longer wanted and B as staying.
        if (!deselect.isEmpty())
            fixture.core()->deselectComponent(deselect);
        QVERIFY(fixture.core()->recalculateAllComponents());

        Karvo::SpaceWidget widget(fixture.core(), false);
        widget.updateSpaceRequiredText();
        QFETCH(QString, text);
        // Only the install row has a placeholder. QString::arg() prints a warning when a text has
        // none, so the removal text is left as it is.
        if (text.contains(QLatin1String("%1")))
            text = text.arg(Karvo::humanReadableSize(fixture.core()->requiredDiskSpace(), 2));
        QVERIFY2(labelTexts(widget).contains(text), qPrintable(labelTexts(widget).join(QLatin1Char(','))));
    }

    void showsTheWarningOfTheVerdict_data()
    {
        // The verdict travels as an int and is cast back to SpaceInfo when the signal is emitted,
        // so the enum needs no metatype of its own here.
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("recommendation");

        QTest::newRow("sufficient") << int(Karvo::PackageManagerCore::SpaceSufficient) << QString() << QString();
        QTest::newRow("insufficient") << int(Karvo::PackageManagerCore::SpaceInsufficient)
                                      << "There is not enough disk space for the installation" << QString();
        // A row fills in at most one of the two texts. An empty text means that the label must be
        // hidden.
        QTest::newRow("executable limit") << int(Karvo::PackageManagerCore::SpaceExceedsExecutableLimit)
                                          << "Space exceeds the supported executable size 4.00 GB in Windows"
                                          << QString();
        QTest::newRow("above recommendation") << int(Karvo::PackageManagerCore::SpaceAboveRecommendation)
                                              << QString()
                                              << "Space required on your hard drive is more than 50.00 GB";
    }

    void showsTheWarningOfTheVerdict()
    {
        QFETCH(int, verdict);
        QFETCH(QString, warning);
        QFETCH(QString, recommendation);

        CoreFixture fixture;
        Karvo::SpaceWidget widget(fixture.core(), true);
        auto *spaceWarning = widget.findChild<Karvo::LabelWithPixmap *>(QStringLiteral("SpaceWarning"));
        auto *spaceRecommendation = widget.findChild<Karvo::LabelWithPixmap *>(QStringLiteral("SpaceRecommendation"));
        QVERIFY(spaceWarning && spaceRecommendation);

        // Emitting the signal by hand makes the verdict independent of the real free space on the
        // test machine.
        emit fixture.core()->availableSpaceChanged(Karvo::PackageManagerCore::SpaceInfo(verdict));
        // The widget is never shown, so isVisible() would be false for both labels in any case.
        // isHidden() tells whether the label itself was hidden.
        QCOMPARE(!spaceWarning->isHidden(), !warning.isEmpty());
        QCOMPARE(!spaceRecommendation->isHidden(), !recommendation.isEmpty());
        if (!warning.isEmpty())
            QCOMPARE(warningText(widget, "SpaceWarning")->text(), warning);
        if (!recommendation.isEmpty())
            QCOMPARE(warningText(widget, "SpaceRecommendation")->text(), recommendation);

        // A sufficient verdict must take back whatever the previous one displayed.
        emit fixture.core()->availableSpaceChanged(Karvo::PackageManagerCore::SpaceSufficient);
        QVERIFY(spaceWarning->isHidden());
        QVERIFY(spaceRecommendation->isHidden());
    }

    void withoutWarningsOnlyTheRequiredTextChanges()
    {
        CoreFixture fixture;
        Karvo::SpaceWidget widget(fixture.core(), false);
        QVERIFY(!widget.findChild<Karvo::LabelWithPixmap *>());
        // The verdict has no warning label to go to, yet the required text must still hold the
        // core's current size afterwards.
        emit fixture.core()->availableSpaceChanged(Karvo::PackageManagerCore::SpaceInsufficient);
        QVERIFY(labelTexts(widget).contains(QStringLiteral("Space required: %1")
            .arg(Karvo::humanReadableSize(fixture.core()->requiredDiskSpace(), 2))));
    }
};

KARVO_TEST(TstSpaceWidget)
#include "tst_spacewidget_gui.moc"
