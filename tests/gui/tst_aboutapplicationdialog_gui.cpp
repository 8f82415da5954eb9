/*
 * Checks the about dialog from the outside: its title in each mode, the build text, the grid and
 * fixed size, the icon and the Close button. Each test builds its own core fixture and dialog, so
 * none depends on another. The labels are found by their cell in the grid, which makes the
 * arrangement part of what is tested: icon at row 0, column 0, text beside it, buttons below.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <gui/aboutapplicationdialog.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

// The label in the grid cell at row and column.
QLabel *labelAt(const QDialog &dialog, int row, int column)
{
    // Null when the layout is no grid, the cell is empty or it holds something other than a label,
    // so callers verify the result first. A label spanning several cells is found from each of
    // them.
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    QLayoutItem *item = grid ? grid->itemAtPosition(row, column) : nullptr;
    return item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
}

} // namespace

class TstAboutApplicationDialog : public QObject
{
    Q_OBJECT

private slots:
    void title_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");

        // Only the installer has a title of its own; the other three modes share one.
        QTest::newRow("installer") << QStringLiteral("installer") << QStringLiteral("About Product installer");
        QTest::newRow("package manager") << QStringLiteral("packagemanager")
                                         << QStringLiteral("About Product Maintenance Tool");
        QTest::newRow("updater") << QStringLiteral("updater") << QStringLiteral("About Product Maintenance Tool");
        QTest::newRow("uninstaller") << QStringLiteral("uninstaller")
                                     << QStringLiteral("About Product Maintenance Tool");
    }

    void title()
    {
        QFETCH(QString, mode);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Switched before the dialog is built, so that the mode is in force when the title is
        // made.
        KarvoTest::switchMode(fixture.core(), mode);
        AboutApplicationDialog dialog(fixture.core());
        QTEST(dialog.windowTitle(), "title");
        QCOMPARE(dialog.objectName(), QStringLiteral("AboutApplicationDialog"));
    }

    void buildInformation()
    {
        KarvoTest::CoreFixture fixture;
        AboutApplicationDialog dialog(fixture.core());

        QLabel *text = labelAt(dialog, 0, 1);
        QVERIFY(text);
        QCOMPARE(text->textFormat(), Qt::RichText);
        QVERIFY(text->wordWrap());
        QVERIFY(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

        const QRegularExpression expected(QLatin1String(
            "^<h3>Built with Ozterra 4\\.11\\.0</h3>"
            "Based on Qt ") + QRegularExpression::escape(QStringLiteral(QT_VERSION_STR)) + QLatin1String(
            "<br/><br/>Built on (\\w{3} [ \\d]\\d (\\d{4}))<br/><br/>"
            "From revision [0-9a-f]{40}<br/><br/>"
            "Copyright [^<]* (\\d{4}) [^<]*<br/><br/>"
            "[^<]+<br/>$"));
        const QRegularExpressionMatch match = expected.match(text->text());
        QVERIFY2(match.hasMatch(), qPrintable(text->text()));
        QCOMPARE(match.captured(1), QStringLiteral(__DATE__));
        QCOMPARE(match.captured(3), match.captured(2));
    }

    void layout()
    {
        KarvoTest::CoreFixture fixture;
        AboutApplicationDialog dialog(fixture.core());

        QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
        // The size constraint takes effect when the layout is activated, which showing the dialog
        // brings about; only then are the minimum and maximum equal.
        dialog.show();
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

        auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(grid->indexOf(labelAt(dialog, 0, 1)), &row, &column, &rowSpan, &columnSpan);
        // Position and span together: the text fills rows 0 to 3 and columns 1 to 4, leaving
        // column 0 to the icon. The buttons below take row 4 across all five columns, 0 to 4.
        QCOMPARE(QList<int>({ row, column, rowSpan, columnSpan }), QList<int>({ 0, 1, 4, 4 }));
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(QList<int>({ row, column, rowSpan, columnSpan }), QList<int>({ 4, 0, 1, 5 }));
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Close);
    }

    void icon_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<bool>("shown");

        QTest::newRow("built-in icon") << QString() << true;
        QTest::newRow("missing icon") << QStringLiteral("<InstallerApplicationIcon>missing</InstallerApplicationIcon>")
                                      << false;
    }

    void icon()
    {
        QFETCH(QString, configured);
        QFETCH(bool, shown);

        KarvoTest::CoreFixture fixture(configured);
        // An icon that cannot be found must not make the configuration invalid.
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        AboutApplicationDialog dialog(fixture.core());

        QLabel *icon = labelAt(dialog, 0, 0);
        // The label has to exist even without an icon; only its pixmap is then null.
        QVERIFY(icon);
        QCOMPARE(!icon->pixmap().isNull(), shown);
        QCOMPARE(labelAt(dialog, 0, 1)->text().isEmpty(), false);
    }

    void closes()
    {
        KarvoTest::CoreFixture fixture;
        AboutApplicationDialog dialog(fixture.core());
        // Queued before exec, which blocks: the click is delivered by the dialog's own event loop.
        // Close has the reject role, so exec returns Rejected.
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
};

KARVO_TEST(TstAboutApplicationDialog)
#include "tst_aboutapplicationdialog_gui.moc"
