/*
 * Exercises two combo boxes, a clickable label, a ruler and a tree delegate as real widgets,
 * comparing item states, signal counts, grabbed pixels and recorded style options with fixed
 * expectations. Each slot builds its own widgets, so the slots share no state. In the delegate
 * test, RecordingStyle sits between the view and the platform style: the view paints, the style
 * keeps copies of the options, and the test reads them afterwards. The row builders give that test
 * six columns whose first and last items are checkable.
 */
#include "testregistry.h"

#include <gui/categorycombobox.h>
#include <gui/checkablecombobox.h>
#include <gui/clickablelabel.h>
#include <gui/horizontalruler.h>
#include <gui/treeitemdelegate.h>

#include <QAbstractItemView>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeView>

namespace {

// Keeps the options each item was drawn with and the text rectangle asked
// for the size column.
class RecordingStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element == CE_ItemViewItem) {
            const auto *item = static_cast<const QStyleOptionViewItem *>(option);
            // Inserting replaces an earlier entry for the same index, so after repeated paints the
            // latest option is the one kept.
            drawn.insert(item->index, *item);
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element == PE_PanelItemViewItem) {
            const auto *item = static_cast<const QStyleOptionViewItem *>(option);
            // Column 5 is the last one built by row(). Ordinary items may get a panel from the
            // base style too, so the other columns are left out here.
            if (item->index.column() == 5)
                panels.insert(item->index, *item);
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // The drawing overrides are const, so the maps they fill have to be mutable. Persistent
    // indexes serve as keys because a plain QModelIndex is not meant to be stored.
    mutable QHash<QPersistentModelIndex, QStyleOptionViewItem> drawn;
    mutable QHash<QPersistentModelIndex, QStyleOptionViewItem> panels;
};

// A checkable item supplies a check state, from which the standard delegate would turn on
// HasCheckIndicator. The delegate test needs this to show that the feature is removed. The caller
// owns the item until a model or parent item takes it.
QStandardItem *checkableItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setCheckable(true);
    item->setCheckState(Qt::Checked);
    return item;
}

// The name takes column 0, the loop adds blanks for columns 1 to 4, and the last append lands on
// column 5.
QList<QStandardItem *> row(const QString &name)
{
    QList<QStandardItem *> items{ checkableItem(name) };
    for (int column = 1; column < 5; ++column)
        items.append(new QStandardItem);
    items.append(checkableItem(QStringLiteral("1")));
    return items;
}

} // namespace

class TstPageWidgets : public QObject
{
    Q_OBJECT

private slots:
    void updateCheckbox_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("signals");

        // The box under test has one item, at row 0. The indexes -1, -2 and 5 all miss it, so
        // those rows expect an unchanged state and no signal.
        QTest::newRow("none") << -1 << int(Qt::Checked) << int(Qt::Checked) << 0;
        QTest::newRow("checked") << 0 << int(Qt::Checked) << int(Qt::Unchecked) << 1;
        QTest::newRow("unchecked") << 0 << int(Qt::Unchecked) << int(Qt::Checked) << 1;
        // A partial state survives the call, yet one signal is still expected, so the signal is
        // not proof that the state changed.
        QTest::newRow("partially checked") << 0 << int(Qt::PartiallyChecked)
                                           << int(Qt::PartiallyChecked) << 1;
        QTest::newRow("beyond the last item") << 5 << int(Qt::Checked) << int(Qt::Checked) << 0;
        QTest::newRow("below none") << -2 << int(Qt::Checked) << int(Qt::Checked) << 0;
    }

    void updateCheckbox()
    {
        QFETCH(int, index);
        QFETCH(int, before);

        // Both classes run through the same row, which holds CategoryComboBox to the toggling
        // behaviour of its base class.
        for (const bool category : { false, true }) {
            std::unique_ptr<Karvo::CheckableComboBox> box(category
                    ? new Karvo::CategoryComboBox(QStringLiteral("Filter"), nullptr)
                    : new Karvo::CheckableComboBox(QStringLiteral("Filter"), nullptr));
            box->addCheckableItem(QStringLiteral("A"), QStringLiteral("tip"), true);
            // The bool passed when adding cannot express a partial state, so the start state goes
            // in through the model. This comes before the spy exists, so a signal it causes is not
            // counted.
            box->model()->setData(box->model()->index(0, 0), before, Qt::CheckStateRole);
            QSignalSpy changed(box.get(), &Karvo::CheckableComboBox::currentIndexesChanged);

            box->updateCheckbox(index);

            QTEST(box->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), "after");
            QTEST(int(changed.count()), "signals");
        }
    }

    void checkedAndUncheckedItems()
    {
        Karvo::CheckableComboBox box(QStringLiteral("Filter"), nullptr);
        box.addCheckableItem(QStringLiteral("A"), QStringLiteral("first"), true);
        box.addCheckableItem(QStringLiteral("B"), QStringLiteral("second"), false);

        QCOMPARE(box.itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("first"));
        QCOMPARE(box.model()->flags(box.model()->index(1, 0)),
            Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QCOMPARE(box.checkedItems(), QStringList{ QStringLiteral("A") });
        QCOMPARE(box.uncheckedItems(), QStringList{ QStringLiteral("B") });

        // A was the only checked item, so the checked list becomes empty and the unchecked one
        // reads A, B, in item order and not in the order of toggling.
        box.updateCheckbox(0);
        QCOMPARE(box.checkedItems(), QStringList());
        QCOMPARE(box.uncheckedItems(), (QStringList{ QStringLiteral("A"), QStringLiteral("B") }));
    }

    void choosingAnItemTogglesItAndShowsThePlaceholder()
    {
        Karvo::CategoryComboBox box(QStringLiteral("Filter"), nullptr);
        // Ties choosing to toggling by passing the new index on. A return to -1 that arrives here
        // changes nothing, as the "none" row above expects.
        connect(&box, &QComboBox::currentIndexChanged, &box, &Karvo::CheckableComboBox::updateCheckbox);
        box.addCheckableItem(QStringLiteral("A"), QString(), true);
        box.addCheckableItem(QStringLiteral("B"), QString(), true);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // A plain combo box makes the first item added to it current. Staying at -1 is what leaves
        // room for the placeholder.
        QCOMPARE(box.currentIndex(), -1);

        // Both passes choose B. The first unchecks it, giving the list B, and the second checks it
        // again, giving an empty list. The second choice only registers because the index went
        // back to -1: setting the index it already has would emit no change.
        for (const QStringList &unchecked : { QStringList{ QStringLiteral("B") }, QStringList() }) {
            box.showPopup();
            box.setCurrentIndex(1);
            box.hidePopup();
            QCOMPARE(box.currentIndex(), -1);
            QCOMPARE(box.currentText(), QString());
            QCOMPARE(box.uncheckedItems(), unchecked);
        }
    }

    void popupWidth()
    {
        Karvo::CheckableComboBox box(QStringLiteral("Filter"), nullptr);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.showPopup();
        QCOMPARE(box.view()->minimumWidth(), 42);
        box.hidePopup();

        box.addCheckableItem(QStringLiteral("Wide category name"), QString(), true);
        box.showPopup();
        // The width is worked out anew when the popup opens: the text width in the box's font plus
        // a fixed 42. With no items only the 42 remains, and a text 120 pixels wide would need
        // 162.
        QCOMPARE(box.view()->minimumWidth(),
            QFontMetrics(box.font()).horizontalAdvance(QStringLiteral("Wide category name")) + 42);
        box.hidePopup();
    }

    void clickableLabel()
    {
        Karvo::ClickableLabel label(QStringLiteral("All"), QStringLiteral("SelectAll"), nullptr);
        QCOMPARE(label.objectName(), QStringLiteral("SelectAll"));
        QVERIFY(label.font().underline());
        QCOMPARE(label.textFormat(), Qt::RichText);
        QSignalSpy clicked(&label, &Karvo::ClickableLabel::clicked);

        // The signal belongs to the press, whichever of the three buttons is used. The count is 1
        // after the press and must still be 1 after the release.
        for (const Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton, Qt::MiddleButton }) {
            clicked.clear();
            QTest::mousePress(&label, button);
            QCOMPARE(clicked.count(), 1);
            QTest::mouseRelease(&label, button);
            QCOMPARE(clicked.count(), 1);
        }

        QVERIFY(label.cursor().shape() != Qt::PointingHandCursor);
        // Sending the event directly delivers it at once and makes the result independent of where
        // the real pointer is.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&label, &enter);
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
    }

    void horizontalRuler()
    {
        Karvo::HorizontalRuler ruler;
        // Three distinct colours let a pixel tell which palette role painted it.
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::yellow);
        palette.setColor(QPalette::Mid, Qt::red);
        palette.setColor(QPalette::Base, Qt::blue);
        ruler.setPalette(palette);
        // A height of 10 is asked for and 4 comes out, so the ruler limits its own height.
        ruler.resize(100, 10);
        QCOMPARE(ruler.height(), 4);

        const QImage image = ruler.grab().toImage();
        // Besides the height, this confirms one image pixel per widget pixel, which the
        // coordinates below depend on.
        QCOMPARE(image.size(), QSize(100, 4));
        // Row 2 is the dark line from x 0 to 98, closed by one Base pixel at x 99. Row 3 is Base
        // over the full width, and row 1 above them shows plain background.
        for (int x = 0; x < 99; ++x)
            QCOMPARE(image.pixelColor(x, 2), QColor(Qt::red));
        QCOMPARE(image.pixelColor(99, 2), QColor(Qt::blue));
        for (int x = 0; x < 100; ++x) {
            QCOMPARE(image.pixelColor(x, 3), QColor(Qt::blue));
            QCOMPARE(image.pixelColor(x, 1), QColor(Qt::yellow));
        }
    }

    void treeItemDelegate()
    {
        QStandardItemModel model;
        QList<QStandardItem *> top = row(QStringLiteral("Top"));
        QList<QStandardItem *> child = row(QStringLiteral("Child"));
        QList<QStandardItem *> grandchild = row(QStringLiteral("Grandchild"));
        // Appending passes ownership to the parent item and finally to the model, so the raw
        // pointers stay valid for as long as the model lives.
        child.first()->appendRow(grandchild);
        top.first()->appendRow(child);
        model.appendRow(top);

        // setStyle does not take ownership. Declaring the style and the model before the view
        // makes the view go first at the end of the scope.
        RecordingStyle style;
        QTreeView view;
        view.setStyle(&style);
        // With the view's own indentation at zero, a shift of the drawn rectangle can only come
        // from the delegate.
        view.setIndentation(0);
        view.setItemDelegate(new Karvo::TreeItemDelegate(&view));
        view.setModel(&model);
        view.expandAll();
        view.resize(800, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Grabbing paints synchronously, so the style's maps are filled before they are read.
        view.grab();

        const QModelIndex topIndex = top.first()->index();
        const QModelIndex grandIndex = grandchild.first()->index();
        QVERIFY(style.drawn.contains(topIndex));
        QVERIFY(style.drawn.contains(grandIndex));

        const QStyleOptionViewItem topOption = style.drawn.value(topIndex);
        QCOMPARE(topOption.font.weight(), QFont::Bold);
        QCOMPARE(topOption.rect.left(), view.visualRect(topIndex).left());
        const QStyleOptionViewItem grandOption = style.drawn.value(grandIndex);
        QVERIFY(grandOption.font.weight() != QFont::Bold);
        // The grandchild sits two levels below the top item and is drawn 30 pixels further right
        // than its cell: a cell starting at x 0 is drawn from x 30.
        QCOMPARE(grandOption.rect.left(), view.visualRect(grandIndex).left() + 30);
        for (const QStyleOptionViewItem &option : std::as_const(style.drawn))
            QVERIFY(!(option.features & QStyleOptionViewItem::HasCheckIndicator));

        // The size column goes through the panel and its own text drawing.
        const QModelIndex sizeIndex = top.last()->index();
        QVERIFY(!style.drawn.contains(sizeIndex));
        QVERIFY(style.panels.contains(sizeIndex));
        QVERIFY(!(style.panels.value(sizeIndex).features & QStyleOptionViewItem::HasCheckIndicator));

        // visualRect gives viewport coordinates, hence the grab of the viewport. Grabbing the view
        // itself would be off by the header's height.
        const QRect cell = view.visualRect(sizeIndex);
        const QImage image = view.viewport()->grab(cell).toImage();
        const QColor background = image.pixelColor(0, 0);
        int leftmostInk = image.width();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A pixel unlike the top left corner counts as ink, and the smallest x over all
                // rows wins. In a cell 100 pixels wide, text from x 51 on passes and text from x
                // 50 does not.
                if (image.pixelColor(x, y) != background)
                    leftmostInk = std::min(leftmostInk, x);
            }
        }
        QVERIFY2(leftmostInk > image.width() / 2,
            qPrintable(QStringLiteral("text starts at %1 of %2").arg(leftmostInk).arg(image.width())));
    }
};

KARVO_TEST(TstPageWidgets)
#include "tst_pagewidgets_gui.moc"
