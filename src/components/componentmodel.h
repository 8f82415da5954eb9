/*
 * Declares a Qt item model that stands between the component tree and its views. Root components
 * arrive through reset(); views then read rows through the QAbstractItemModel overrides, and
 * setCheckedState() takes one flag for the selection as a whole. Two tables group components by
 * check state, one initial and one current, beside the flag set that checkStateChanged() carries.
 */
#ifndef KARVO_COMPONENTMODEL_H
#define KARVO_COMPONENTMODEL_H

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QVariant>

namespace Karvo {

class Component;
class PackageManagerCore;

// The component tree with tri-state check boxes. Every check change goes
// through this model, spreads through the tree and is summed up in the
// model's state flags.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    // These are the section numbers of the model. ComponentSelectedProxyModel compares
    // index.column() with UncompressedSizeColumn (5) and looks components up through column 0, so
    // reordering the values changes what it shows.
    enum Column {
        NameColumn = 0,
        ActionColumn,
        InstalledVersionColumn,
        NewVersionColumn,
        ReleaseDateColumn,
        UncompressedSizeColumn
    };

    // One bit each, so that a ModelState can hold several at once: AllUnchecked with
    // DefaultSelection is 0x02 | 0x04 = 0x06.
    enum struct ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultSelection = 0x04,
        ChangedSelection = 0x08
    };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)

    ComponentModel(int columns, PackageManagerCore *core);
    ~ComponentModel() override;

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
        int role = Qt::EditRole) override;

    PackageManagerCore *core() const;
    ModelState checkedState() const;

    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    QSet<Component *> uncheckable() const;

    bool componentsSelected() const;

    // ComponentSelectedProxyModel passes this its source indexes and takes a null result as a row
    // to leave out.
    Component *componentFromIndex(const QModelIndex &index) const;
    QModelIndex indexFromComponentName(const QString &treeName) const;

public Q_SLOTS:
    void reset(QList<Karvo::Component *> rootComponents = QList<Karvo::Component *>());
    void setCheckedState(Karvo::ComponentModel::ModelStateFlag state);

Q_SIGNALS:
    // The type is spelled with its full scope because moc records signatures as text, and
    // string-based connections compare that text.
    void checkStateChanged(Karvo::ComponentModel::ModelState state);

private Q_SLOTS:
    void onVirtualStateChanged();

private:
    using CheckStateTable = QHash<Qt::CheckState, QSet<Component *>>;

    void postModelReset();
    void connectVirtualState(Component *component);
    QSet<QModelIndex> updateCheckedState(const QSet<Component *> &components, Qt::CheckState state);
    void emitDataChanged(const QSet<QModelIndex> &indexes);
    void updateAndEmitModelState();
    void collectComponents(Component *component, const QModelIndex &index) const;

    PackageManagerCore *const m_core;
    ModelState m_modelState = ModelStateFlag::DefaultSelection;
    QSet<Component *> m_uncheckableComponents;
    QList<QVariant> m_headers;
    QList<Component *> m_rootComponents;
    // Both tables hold raw pointers, which keep no component alive.
    CheckStateTable m_initialCheckedState;
    CheckStateTable m_currentCheckedState;
    // Mutable so that const members can fill it. Persistent indexes follow rows that move, but a
    // model reset invalidates them, so the entries have to be collected again after one.
    mutable QHash<QString, QPersistentModelIndex> m_indexByTreeName;
};

} // namespace Karvo

// A scoped enum has no bit operators of its own; this supplies the | that joins two flags into a
// ModelState.
Q_DECLARE_OPERATORS_FOR_FLAGS(Karvo::ComponentModel::ModelState)
Q_DECLARE_METATYPE(Karvo::ComponentModel::ModelStateFlag)
Q_DECLARE_METATYPE(Karvo::ComponentModel::ModelState)

#endif // KARVO_COMPONENTMODEL_H
