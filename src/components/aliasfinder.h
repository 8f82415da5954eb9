#ifndef KARVO_ALIASFINDER_H
#define KARVO_ALIASFINDER_H

#include "aliassource.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace Karvo {

class ComponentAlias;
class PackageManagerCore;

using AliasDefinition = QVariantMap;

// Reads alias definition files and creates one alias per name: the
// definition with the higher version, at equal versions the one from the
// source with the higher priority.
class AliasFinder
{
    Q_DISABLE_COPY(AliasFinder)

public:
    enum Resolution {
        NoOtherDefinition,
        RemoveOther,
        SkipThis,
        // Equal version and priority: this one is skipped as well.
        Conflict
    };

    explicit AliasFinder(PackageManagerCore *core);
    ~AliasFinder();

    void setAliasSources(const QSet<AliasSource> &sources);

    bool run();
    QList<ComponentAlias *> aliases() const;
    void clear();

private:
    bool parseXml(AliasSource source);
    bool parseJson(AliasSource source);

    Resolution checkPriorityAndVersion(const AliasDefinition &definition) const;

    PackageManagerCore *const m_core;
    QSet<AliasSource> m_sources;
    QMultiHash<QString, AliasDefinition> m_definitions;
    QHash<QString, ComponentAlias *> m_aliasTable;
};

} // namespace Karvo

#endif // KARVO_ALIASFINDER_H
