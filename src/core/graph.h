#ifndef KARVO_GRAPH_H
#define KARVO_GRAPH_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

#include <vector>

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
            visit(node, result, visited, finished);
        return result;
    }

    bool cycleDetected() const { return m_cycle; }
    // The dependant whose edge closed the cycle, then the node met again.
    QPair<T, T> cyclePair() const { return m_cyclePair; }

private:
    struct Frame
    {
        T node;
        QList<T> dependencies;
        qsizetype next = 0;
    };

    // Depth first, with the path on the heap: a long chain of dependencies
    // cannot exhaust the stack. After a cycle the nodes of the path are
    // still appended, innermost first.
    void visit(const T &start, QList<T> &result, QSet<T> &visited, QSet<T> &finished) const
    {
        if (m_cycle || visited.contains(start))
            return;
        visited.insert(start);
        std::vector<Frame> path;
        path.push_back({ start, m_graph.value(start).values() });
        while (!path.empty()) {
            Frame &frame = path.back();
            if (!m_cycle && frame.next < frame.dependencies.size()) {
                const T dependency = frame.dependencies.at(frame.next++);
                if (!visited.contains(dependency)) {
                    visited.insert(dependency);
                    path.push_back({ dependency, m_graph.value(dependency).values() });
                } else if (!finished.contains(dependency)) {
                    m_cycle = true;
                    m_cyclePair = qMakePair(frame.node, dependency);
                }
                continue;
            }
            result.append(frame.node);
            finished.insert(frame.node);
            path.pop_back();
        }
    }

    mutable bool m_cycle = false;
    QHash<T, QSet<T>> m_graph;
    mutable QPair<T, T> m_cyclePair;
};

} // namespace Karvo

#endif // KARVO_GRAPH_H
