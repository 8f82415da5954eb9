#ifndef KARVO_GRAPH_H
#define KARVO_GRAPH_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

namespace Karvo {

// Nodes and the nodes they depend on. A sort puts every node after its
// dependencies and reports the first cycle it meets.
template <typename T>
class Graph
{
public:
    // The node's earlier edges are dropped.
    void addNode(const T &node)
    {
        m_graph.insert(node, QSet<T>());
    }

    void addEdge(const T &node, const T &dependency)
    {
        m_graph[node].insert(dependency);
    }

    void addEdges(const T &node, const QList<T> &dependencies)
    {
        for (const T &dependency : dependencies)
            addEdge(node, dependency);
    }

    // After a cycle the result is incomplete.
    QList<T> sort() const
    {
        m_cycle = false;
        m_cyclePair = QPair<T, T>();

        QList<T> result;
        QSet<T> visited;
        QSet<T> finished;
        const QList<T> nodes = m_graph.keys();
        for (const T &node : nodes)
            visit(node, T(), result, visited, finished);
        return result;
    }

    bool cycleDetected() const { return m_cycle; }
    // The dependant whose edge closed the cycle, then the node met again.
    QPair<T, T> cyclePair() const { return m_cyclePair; }

private:
    void visit(const T &node, const T &dependant, QList<T> &result, QSet<T> &visited,
        QSet<T> &finished) const
    {
        if (m_cycle)
            return;
        if (visited.contains(node)) {
            if (!finished.contains(node)) {
                m_cycle = true;
                m_cyclePair = qMakePair(dependant, node);
            }
            return;
        }
        visited.insert(node);

        const QList<T> dependencies = m_graph.value(node).values();
        for (const T &dependency : dependencies)
            visit(dependency, node, result, visited, finished);

        result.append(node);
        finished.insert(node);
    }

    mutable bool m_cycle = false;
    QHash<T, QSet<T>> m_graph;
    mutable QPair<T, T> m_cyclePair;
};

} // namespace Karvo

#endif // KARVO_GRAPH_H
