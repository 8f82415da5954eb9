// Times entering the component page and searching its tree over 11,110
// components (ten roots, ten children a level, four levels), against the
// same wildcard on a bare filter model with its hits expanded in a bare tree
// view. Runs on the offscreen platform.

#include "benchutils.h"
#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <components/component.h>
#include <components/componentmodel.h>
#include <components/componentsortfilterproxymodel.h>
#include <core/packagemanagercore.h>
#include <gui/componentselectionpage.h>
#include <gui/packagemanagergui.h>

#include <QApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>

namespace {

// Ten roots of 1 + 10 + 100 + 1,000 components each make 11,110. The level of a root is 1.
const int RootCount = 10;
const int Branching = 10;
const int Depth = 4;
const int Rounds = 3;
const QString Pattern = QStringLiteral("*7.3*");

// Adds the components below the parent depth first and raises the caller's counter for each. The
// name has to be set before the recursion, since the next level reads it from the parent.
void appendChildren(Karvo::PackageManagerCore *core, Karvo::Component *parent, int level, int *count)
{
    if (level == Depth)
        return;
    for (int i = 0; i < Branching; ++i) {
        auto *child = new Karvo::Component(core);
        const QString name = parent->name() + QLatin1Char('.') + QString::number(i);
        child->setValue(QStringLiteral("Name"), name);
        // The display name contains the full dotted name, so the pattern matches the same
        // components by either text.
        child->setValue(QStringLiteral("DisplayName"), QStringLiteral("Component ") + name);
        parent->appendComponent(child);
        ++*count;
        appendChildren(core, child, level + 1, count);
    }
}

// A wizard with just two pages: a plain one to start on and the selection page behind it, so that
// a single next() enters the page to be measured.
class PageWizard : public Karvo::PackageManagerGui
{
public:
    explicit PageWizard(Karvo::PackageManagerCore *core)
        : Karvo::PackageManagerGui(core)
    {
        setPage(0x1000, new Karvo::PackageManagerPage(core));
        setPage(0x3000, new Karvo::ComponentSelectionPage(core));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while the application object is constructed, so the variable
    // has to be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.* = false\ndefault.debug = false"));
    QTextStream out(stdout);

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid()) {
        out << config.errorString() << '\n';
        return 1;
    }
    QTemporaryDir dir;
    QHash<QString, QString> params;
    params.insert(QStringLiteral("TargetDir"), dir.path());
    const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, params, true);

    QList<Karvo::Component *> roots;
    int count = 0;
    for (int i = 0; i < RootCount; ++i) {
        auto *root = new Karvo::Component(core.get());
        root->setValue(QStringLiteral("Name"), QStringLiteral("c%1").arg(i));
        root->setValue(QStringLiteral("DisplayName"), QStringLiteral("Component c%1").arg(i));
        core->appendRootComponent(root);
        roots.append(root);
        ++count;
        appendChildren(core.get(), root, 1, &count);
    }
    // A signal reaches only the connections that exist when it is emitted, so the model is
    // requested first. The roots are announced once their subtrees are complete.
    Karvo::ComponentModel *model = core->defaultComponentModel();
    emit core->finishAllComponentsReset(roots);

    int pageHits = 0;
    // The wizard is local to the function, so building it, showing it and destroying it again
    // belong to every round, and no round inherits a search text from the one before.
    const qint64 pageNs = KarvoBench::bestOf(Rounds, [&] {
        PageWizard wizard(core.get());
        wizard.show();
        wizard.next();
        // The field is looked up by its object name, so the page has to keep a line edit called
        // "SearchLineEdit". The hits are read right after the text is set, without returning to an
        // event loop.
        wizard.findChild<QLineEdit *>(QStringLiteral("SearchLineEdit"))->setText(Pattern);
        pageHits = int(qobject_cast<Karvo::ComponentSortFilterProxyModel *>(
            core->componentSortFilterProxyModel())->directlyAcceptedIndexes().size());
    });

    int bareHits = 0;
    // Filters the same source model as the page. The filter is declared before the view, so the
    // view is destroyed first and never outlives its model.
    const qint64 bareNs = KarvoBench::bestOf(Rounds, [&] {
        Karvo::ComponentSortFilterProxyModel filter;
        // Keeps the ancestors of a match in the filtered tree even if they do not match
        // themselves; without them a deep hit could not be reached.
        filter.setRecursiveFilteringEnabled(true);
        filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
        filter.setSourceModel(model);
        QTreeView view;
        view.setUniformRowHeights(true);
        view.setModel(&filter);
        view.show();
        filter.setFilterWildcard(Pattern);
        const QModelIndexList hits = filter.directlyAcceptedIndexes();
        for (const QModelIndex &hit : hits) {
            for (QModelIndex parent = hit.parent(); parent.isValid() && !view.isExpanded(parent);
                    parent = parent.parent()) {
                view.expand(parent);
            }
        }
        bareHits = int(hits.size());
    });

    out << count << " components, depth " << Depth << ", pattern \"" << Pattern << "\", "
        << pageHits << " hits\n";
    out << "component page, entered and searched: " << pageNs / 1000000.0 << " ms\n";
    out << "bare filter model and tree view:      " << bareNs / 1000000.0 << " ms\n";
    out << "ratio: " << double(pageNs) / double(bareNs) << "x (best of " << Rounds
        << " rounds each), peak " << KarvoBench::peakMemoryKiB() << " KiB\n";
    // Equal counts alone would also pass if neither side found anything, so at least one hit is
    // required.
    return pageHits == bareHits && pageHits > 0 ? 0 : 1;
}
