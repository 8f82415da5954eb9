/*
 * Stores an alias's values and turns its comma-separated member lists into component and alias
 * pointers looked up in the core. Resolving happens on the first call of components() or
 * aliases(), with required names before optional ones, and a list that is not empty is reused from
 * then on. A required member that cannot be used marks the alias unstable, which also deselects it
 * and is announced through the core. The found members stay in the list even so, so callers have
 * to check isUnstable() as well.
 */
#include "componentalias.h"

#include "component.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>

#include <QMetaEnum>

namespace Karvo {

static const QString scName = QStringLiteral("Name");
static const QString scRequiredComponents = QStringLiteral("RequiredComponents");
static const QString scOptionalComponents = QStringLiteral("OptionalComponents");
static const QString scRequiredAliases = QStringLiteral("RequiredAliases");
static const QString scOptionalAliases = QStringLiteral("OptionalAliases");

ComponentAlias::ComponentAlias(PackageManagerCore *core)
    : m_core(core)
{
}

// Variables are replaced once, when the value is set, so a variable changed later has no effect on
// it. Unlike in Component, an empty value is stored too and its key is listed by keys().
void ComponentAlias::setValue(const QString &key, const QString &value)
{
    m_values.insert(key, m_core->replaceVariables(value));
}

QString ComponentAlias::value(const QString &key, const QString &defaultValue) const
{
    return m_values.value(key, defaultValue);
}

QStringList ComponentAlias::keys() const
{
    return m_values.keys();
}

QString ComponentAlias::name() const
{
    return value(scName);
}

QString ComponentAlias::displayName() const
{
    return value(QStringLiteral("DisplayName"));
}

QString ComponentAlias::description() const
{
    return value(QStringLiteral("Description"));
}

QString ComponentAlias::version() const
{
    return value(QStringLiteral("Version"));
}

bool ComponentAlias::isVirtual() const
{
    return isTrueText(value(QStringLiteral("Virtual")));
}

bool ComponentAlias::isSelected() const
{
    return m_selected;
}

// An unstable or virtual alias cannot be selected.
void ComponentAlias::setSelected(bool selected)
{
    // Deselecting works in any state, while a refused selection is silent. Callers that need the
    // outcome must ask isSelected() afterwards.
    if (!selected)
        m_selected = false;
    else if (!m_unstable && !isVirtual())
        m_selected = true;
}

bool ComponentAlias::isUnstable() const
{
    return m_unstable;
}

// Nothing in this class clears the flag again, so an alias once marked stays unselectable. Each
// call emits the signal, so two missing components give two reports.
void ComponentAlias::setUnstable(UnstableError error, const QString &message)
{
    m_selected = false;
    m_unstable = true;
    const QMetaEnum errors = QMetaEnum::fromType<UnstableError>();
    // The signal carries the enumerator's name as text: MissingComponent is sent as
    // "MissingComponent".
    emit m_core->unstableComponentFound(QLatin1String(errors.valueToKey(error)), message, name());
}

// Holds problems with required components only; those with aliases go to the log and the signal.
// It is filled by components().
QString ComponentAlias::componentErrorMessage() const
{
    return m_errorMessage;
}

// Meaningful only after components() has run. An optional component that exists but is unstable or
// uncheckable does not set it.
bool ComponentAlias::missingOptionalComponents() const
{
    return m_missingOptional;
}

// An empty list resolves, and reports, again at the next call.
QList<Component *> ComponentAlias::components()
{
    // A list already resolved is returned even if the values were changed since.
    if (!m_componentList.isEmpty())
        return m_componentList;
    // Starting from clean results keeps a repeated attempt from collecting the same messages
    // twice.
    m_errorMessage.clear();
    m_missingOptional = false;
    addRequiredComponents(listValue(scRequiredComponents), false);
    addRequiredComponents(listValue(scOptionalComponents), true);
    return m_componentList;
}

QList<ComponentAlias *> ComponentAlias::aliases()
{
    if (!m_aliasList.isEmpty())
        return m_aliasList;
    addRequiredAliases(listValue(scRequiredAliases), false);
    addRequiredAliases(listValue(scOptionalAliases), true);
    return m_aliasList;
}

void ComponentAlias::addRequiredComponents(const QStringList &names, bool optional)
{
    // The loop goes on after a failure, so every bad name is reported. With "a" missing and "b"
    // usable, the message names "a", the alias becomes unstable and the list holds "b".
    for (const QString &componentName : names) {
        Component *component = m_core->componentByName(componentName);
        if (!component) {
            if (optional) {
                m_missingOptional = true;
                continue;
            }
            const QString message = name() + QLatin1String(" alias requires component ")
                + componentName + QLatin1String(", that is not found");
            addComponentError(message);
            setUnstable(MissingComponent, message);
        } else if (component->isUnstable() || !component->isCheckable()) {
            // An optional component that cannot be selected is left out without a trace.
            if (optional)
                continue;
            const QString message = name() + QLatin1String(" alias requires component ")
                + componentName + QLatin1String(", that is uncheckable or unstable");
            addComponentError(message);
            setUnstable(UnselectableComponent, message);
        } else {
            m_componentList.append(component);
        }
    }
}

void ComponentAlias::addRequiredAliases(const QStringList &names, bool optional)
{
    for (const QString &aliasName : names) {
        ComponentAlias *alias = m_core->aliasByName(aliasName);
        if (alias && !alias->isUnstable()) {
            m_aliasList.append(alias);
            continue;
        }
        if (optional)
            continue;
        // The pointer is null for an unknown name and set for an unstable alias, which decides
        // both the wording here and the error code below.
        const QString message = name() + QLatin1String(" alias requires alias ") + aliasName
            + (alias ? QLatin1String(", that is marked unstable") : QLatin1String(", that is not found"));
        qCWarning(lcInstallerInstallLog) << message;
        setUnstable(alias ? ReferenceToUnstable : MissingAlias, message);
    }
}

QStringList ComponentAlias::listValue(const QString &key) const
{
    // A key that is not set gives an empty list, because empty parts are dropped.
    return value(key).split(commaRegExp(), Qt::SkipEmptyParts);
}

void ComponentAlias::addComponentError(const QString &message)
{
    // The line break goes between messages only, so a single message has none and the text never
    // ends with one.
    if (!m_errorMessage.isEmpty())
        m_errorMessage.append(QLatin1Char('\n'));
    m_errorMessage.append(message);
}

} // namespace Karvo
