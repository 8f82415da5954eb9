#ifndef COMPONENTGRAPH_H
#define COMPONENTGRAPH_H

#include <components/component.h>
#include <core/packagemanagercore.h>

#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

namespace KarvoBench {

// The components "c0" … "c<count-1>" of a core, appended as its roots, at
// version 1.0. dependencies(i) names the dependency entries of component i;
// an installed component records them as its local dependencies too, a
// component that is not installed is checked.
inline QList<Karvo::Component *> createComponentGraph(Karvo::PackageManagerCore *core, int count,
    const std::function<bool(int)> &installed, const std::function<QStringList(int)> &dependencies)
{
    QList<Karvo::Component *> components;
    components.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto *component = new Karvo::Component(core);
        component->setValue(QStringLiteral("Name"), QStringLiteral("c%1").arg(i));
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component->setValue(QStringLiteral("UncompressedSize"), QString::number(1024 * (i % 17)));
        const QString entries = dependencies(i).join(QLatin1String(", "));
        component->setValue(QStringLiteral("Dependencies"), entries);
        if (installed(i)) {
            component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
            component->setValue(QStringLiteral("LocalDependencies"), entries);
            component->setInstalled();
        } else {
            component->setCheckState(Qt::Checked);
        }
        core->appendRootComponent(component);
        components.append(component);
    }
    return components;
}

// The dependencies first, each once, by a plain depth-first walk over the
// names of the same graph.
inline QStringList dependencyOrder(int count, const std::function<QStringList(int)> &dependencies)
{
    QHash<QString, QStringList> graph;
    for (int i = 0; i < count; ++i) {
        QStringList names;
        for (const QString &entry : dependencies(i))
            names.append(entry.section(QLatin1Char(':'), 0, 0));
        graph.insert(QStringLiteral("c%1").arg(i), names);
    }
    QStringList order;
    QSet<QString> seen;
    struct Walk
    {
        QString name;
        qsizetype next;
    };
    for (int i = 0; i < count; ++i) {
        const QString start = QStringLiteral("c%1").arg(i);
        if (seen.contains(start))
            continue;
        seen.insert(start);
        QList<Walk> walks{ { start, 0 } };
        while (!walks.isEmpty()) {
            Walk &walk = walks.last();
            const QStringList &names = graph[walk.name];
            if (walk.next == names.size()) {
                order.append(walk.name);
                walks.removeLast();
                continue;
            }
            const QString name = names.at(walk.next++);
            if (!seen.contains(name)) {
                seen.insert(name);
                walks.append({ name, 0 });
            }
        }
    }
    return order;
}

} // namespace KarvoBench

#endif // COMPONENTGRAPH_H
