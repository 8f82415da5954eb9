/*
 * Walks a wizard through its pages in four setups and fails when a page cuts off a label, a
 * button, the page list or a component column. initTestCase() builds one repository on disk, and
 * each data row gives the binary marker, extra configuration, a component to tick and the page ids
 * in the expected order. everyPageFits() compares the current id, polls cutWidgets() until it
 * returns nothing, then moves on. cutWidgets() returns one text for each fault, so an empty list
 * is a pass and the joined list is the failure message.
 */
#include "testregistry.h"
#include "pagesetfixture.h"
#include "screensize.h"

#include <common/binaryformatenginehandler.h>
#include <components/componentmodel.h>

#include <QAbstractButton>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

using Karvo::BinaryContent;
using Karvo::ComponentModel;
using Karvo::PackageManagerCore;
using KarvoTest::PageSetFixture;

namespace {

const QString LongName = QStringLiteral("org.tolvane.example.application.plugins.networking.tools");

QString describe(const QWidget *widget)
{
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text();
    // Both values go into a single arg() call, which fills the places in one pass, so a percent
    // sign and digit inside a widget's text stay as they are.
    return QStringLiteral("%1 \"%2\"").arg(widget->objectName().isEmpty()
        ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName(),
        KarvoTest::plainText(text).left(60));
}

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// A scroll area shows part of what it holds by design.
bool insideScrollArea(const QWidget *widget, const QWidget *window)
{
    // The search starts at the parent, so a scroll area doesn't count as lying inside itself, and
    // it stops short of the window.
    for (const QWidget *parent = widget->parentWidget(); parent && parent != window;
            parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(parent))
            return true;
    }
    return false;
}

// The part of the widget that its ancestors up to the window leave visible.
QRect visiblePart(const QWidget *widget, const QWidget *window)
{
    QRect visible = widget->rect();
    // Each step moves the rectangle into the parent's coordinates and clips it there: a child 100
    // wide at x 50 in a parent 120 wide keeps 70. The window must be the widget itself or one of
    // its ancestors, as the loop ends only there.
    for (const QWidget *child = widget; child != window; child = child->parentWidget()) {
        const QWidget *parent = child->parentWidget();
        visible = visible.translated(child->pos()).intersected(parent->rect());
    }
    return visible;
}

// What on the window's current page is shown smaller than it asks to be.
QStringList cutWidgets(QWidget *window)
{
    QStringList cut;
    const auto shownWhole = [&cut, window](const QWidget *widget, const QString &name) {
        const QRect shown = visiblePart(widget, window);
        if (shown.size() != widget->size())
            cut.append(QStringLiteral("%1 shows %2 of %3").arg(name, sizeText(shown.size()), sizeText(widget->size())));
    };

    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        const auto *label = qobject_cast<const QLabel *>(widget);
        const auto *button = qobject_cast<const QAbstractButton *>(widget);
        // isVisibleTo() drops widgets that are hidden themselves or sit in a hidden parent, such
        // as a page that isn't being shown.
        if ((!label && !button) || !widget->isVisibleTo(window) || insideScrollArea(widget, window))
            continue;
        if ((label && label->text().isEmpty() && label->pixmap().isNull()) || (button && button->text().isEmpty()))
            continue;
        QSize needed = widget->sizeHint();
        // The size hint of a wrapped label is just one possible shape, so the height is worked out
        // for the width it really has. The zero width keeps the width test from firing: a label of
        // 300x32 whose text takes 48 at that width is reported as needing 0x48.
        if (label && label->wordWrap())
            needed = QSize(0, label->heightForWidth(label->width()));
        if (needed.width() > widget->width() || needed.height() > widget->height()) {
            cut.append(QStringLiteral("%1 needs %2, has %3").arg(describe(widget), sizeText(needed),
                sizeText(widget->size())));
        }
        // A widget can have its full size and still be clipped by a parent, so this runs whatever
        // the size test found.
        shownWhole(widget, describe(widget));
    }

    const auto *list = window->findChild<QListWidget *>(QStringLiteral("PageListWidget"));
    if (list && list->isVisibleTo(window)) {
        shownWhole(list, list->objectName());
        // The bar's range starts at 0, so a maximum above that means the rows don't all fit.
        if (list->verticalScrollBar()->maximum() > 0)
            cut.append(QStringLiteral("the page list scrolls by %1").arg(list->verticalScrollBar()->maximum()));
        if (list->sizeHint().height() > list->height())
            cut.append(QStringLiteral("the page list needs %1, has %2").arg(sizeText(list->sizeHint()),
                sizeText(list->size())));
    }

    const auto *tree = window->findChild<QTreeView *>(QStringLiteral("ComponentsTreeView"));
    if (tree && tree->isVisibleTo(window)) {
        shownWhole(tree, tree->objectName());
        // QTreeView makes sizeHintForColumn() protected while its base class has it public, so the
        // call below goes through a base pointer.
        const QAbstractItemView *view = tree;
        const QHeaderView *header = tree->header();
        for (const int column : { ComponentModel::NameColumn, ComponentModel::InstalledVersionColumn,
                 ComponentModel::NewVersionColumn }) {
            // A hidden section has size 0 and could be reported as too narrow for its contents.
            if (tree->isColumnHidden(column))
                continue;
            // The right edge in viewport coordinates: a column at 220 that is 100 wide ends at 320
            // and is reported in a view 300 wide.
            const int end = header->sectionViewportPosition(column) + header->sectionSize(column);
            if (end > tree->viewport()->width())
                cut.append(QStringLiteral("column %1 ends at %2 in a view %3 wide").arg(column).arg(end)
                    .arg(tree->viewport()->width()));
            if (view->sizeHintForColumn(column) > header->sectionSize(column))
                cut.append(QStringLiteral("column %1 needs %2, has %3").arg(column)
                    .arg(view->sizeHintForColumn(column)).arg(header->sectionSize(column)));
        }
    }
    return cut;
}

} // namespace

class TstWizardSize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::registerOperations();

        // When a check in initTestCase() fails, Qt Test runs none of the test functions, so no row
        // meets a half-built repository.
        QVERIFY(m_root.isValid());
        const QString sources = m_root.filePath(QStringLiteral("sources"));
        QVERIFY(KarvoTest::writeSourcePackage(sources, LongName,
            "<Default>true</Default><Description>The networking tools.</Description>"));
        QVERIFY(KarvoTest::writeSourcePackage(sources, QStringLiteral("docs"),
            "<Default>true</Default><Licenses><License name=\"Documentation Licence\" file=\"l.txt\"/></Licenses>",
            { { QStringLiteral("l.txt"), "Permission is granted to copy this documentation.\n" } }));
        // Neither marked as default nor recorded as installed, so the maintenance tool row has a
        // component left to tick.
        QVERIFY(KarvoTest::writeSourcePackage(sources, QStringLiteral("examples")));
        KarvoTest::generateRepository(sources, repository());
        // A tall image above the page list.
        QImage side(180, 240, QImage::Format_RGB32);
        side.fill(Qt::darkCyan);
        QVERIFY(side.save(sideImage()));
    }

    void everyPageFits_data()
    {
        // The column types have to match the QFETCH types exactly, which is why the rows cast the
        // markers to qint64.
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("added"); // checked on the component page
        QTest::addColumn<QList<int>>("pages");

        const QList<int> installerPages{ PackageManagerCore::Introduction, PackageManagerCore::TargetDirectory,
            PackageManagerCore::ComponentSelection, PackageManagerCore::LicenseCheck,
            PackageManagerCore::ReadyForInstallation, PackageManagerCore::PerformInstallation,
            PackageManagerCore::InstallationFinished };
        QTest::newRow("installer") << qint64(BinaryContent::InstallerMarker) << QString() << QString()
            << installerPages;
        QTest::newRow("installer, page list image") << qint64(BinaryContent::InstallerMarker)
            << QStringLiteral("<PageListPixmap>%1</PageListPixmap>").arg(sideImage()) << QString()
            << installerPages;
        // The list ends at ReadyForInstallation, so the loop breaks there and the run itself isn't
        // started.
        QTest::newRow("maintenance tool") << qint64(BinaryContent::PackageManagerMarker) << QString()
            << QStringLiteral("examples") << QList<int>{ PackageManagerCore::Introduction,
            PackageManagerCore::ComponentSelection, PackageManagerCore::ReadyForInstallation };
        QTest::newRow("maintenance tool, updater") << qint64(BinaryContent::UpdaterMarker) << QString()
            << QString() << QList<int>{ PackageManagerCore::Introduction, PackageManagerCore::ComponentSelection,
            PackageManagerCore::ReadyForInstallation };
    }

    // The wizard at the size it chose itself: each page it reaches shows
    // every label, button and page list item whole, and the component page
    // its name and version columns.
    void everyPageFits()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, config);
        QFETCH(QString, added);
        QFETCH(QList<int>, pages);

        // Declared before the fixture, so it is destroyed after the wizard that was sized under
        // it.
        const KarvoTest::ScreenSize screen(QSize(1280, 800));
        PageSetFixture fixture(marker, config);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->disableWriteMaintenanceTool();
        if (marker != BinaryContent::InstallerMarker)
            QVERIFY(fixture.recordInstalled({ LongName, QStringLiteral("docs") }, QStringLiteral("0.9")));
        fixture.setRepositories({ QUrl::fromLocalFile(repository()) });
        fixture.start();
        Karvo::PackageManagerGui *wizard = fixture.gui();
        QVERIFY(QTest::qWaitForWindowExposed(wizard));

        for (const int id : std::as_const(pages)) {
            QCOMPARE(wizard->currentId(), id);
            // The window takes its new size from the window system.
            QTRY_VERIFY2(cutWidgets(wizard).isEmpty(), qPrintable(wizard->currentPage()->objectName()
                + QLatin1String(" at ") + sizeText(wizard->size()) + QLatin1String(": ")
                + cutWidgets(wizard).join(QLatin1String("; "))));
            if (id == pages.constLast())
                break;
            if (id == PackageManagerCore::ComponentSelection && !added.isEmpty()) {
                Karvo::ComponentModel *model = fixture.core()->defaultComponentModel();
                // Ticked after the page has been measured and before next(), so the following
                // pages are built on the changed selection.
                model->setData(model->indexFromComponentName(added), Qt::Checked, Qt::CheckStateRole);
            }
            // The run moves on by itself once it has finished.
            if (id == PackageManagerCore::PerformInstallation)
                QTRY_VERIFY_WITH_TIMEOUT(wizard->currentId() != id, 60000);
            else
                wizard->next();
        }
    }

    // The archives a run downloaded stay registered with the process.
    void cleanup() { Karvo::BinaryFormatEngineHandler::instance()->clear(); }

private:
    QString repository() const { return m_root.filePath(QStringLiteral("repository")); }
    QString sideImage() const { return m_root.filePath(QStringLiteral("side.png")); }

    QTemporaryDir m_root;
};

KARVO_TEST(TstWizardSize)
#include "tst_wizardsize_gui.moc"
