/*
 * Declares an alias that groups components and other aliases under one selectable name. Values are
 * set first, then components() and aliases() look the members up through the core and keep the
 * resulting pointers.
 */
#ifndef KARVO_COMPONENTALIAS_H
#define KARVO_COMPONENTALIAS_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Karvo {

class Component;
class PackageManagerCore;

// A named, selectable set of components and other aliases. Its members are
// resolved on demand and kept while the lists are not empty.
class ComponentAlias : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentAlias)

public:
    // setUnstable() sends the enumerator names as text, so renaming one changes what receivers of
    // the core's signal see.
    enum UnstableError {
        ReferenceToUnstable = 0,
        MissingComponent,
        UnselectableComponent,
        MissingAlias,
        ComponentNameConfict
    };
    Q_ENUM(UnstableError)

    explicit ComponentAlias(PackageManagerCore *core);

    void setValue(const QString &key, const QString &value);
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    QStringList keys() const;

    QString name() const;
    QString displayName() const;
    QString description() const;
    QString version() const;

    bool isVirtual() const;

    bool isSelected() const;
    void setSelected(bool selected);

    bool isUnstable() const;
    void setUnstable(UnstableError error, const QString &message);

    QString componentErrorMessage() const;
    bool missingOptionalComponents() const;

    // Not const, since resolving can mark the alias unstable and emit a signal.
    QList<Component *> components();
    QList<ComponentAlias *> aliases();

    // Appends to the list that components() reuses. Calling this directly beforehand keeps
    // components() from resolving the stored names.
    void addRequiredComponents(const QStringList &names, bool optional);
    void addRequiredAliases(const QStringList &names, bool optional);

private:
    QStringList listValue(const QString &key) const;
    void addComponentError(const QString &message);

    // Not owned; it is used for every lookup and must outlive the alias.
    PackageManagerCore *const m_core;
    QHash<QString, QString> m_values;
    bool m_selected = false;
    bool m_unstable = false;
    QList<Component *> m_componentList;
    bool m_missingOptional = false;
    QList<ComponentAlias *> m_aliasList;
    QString m_errorMessage;
};

} // namespace Karvo

#endif // KARVO_COMPONENTALIAS_H
