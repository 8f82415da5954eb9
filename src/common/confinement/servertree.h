#ifndef KARVO_SERVERTREE_H
#define KARVO_SERVERTREE_H

#include "treeremoval.h"

#include <QSet>

#include <memory>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
QT_END_NAMESPACE

namespace Karvo {

class PrivilegedFileAccess;

// The walk of TreeRemoval by path through the privileged server, which has
// no calls relative to a folder: what a folder is gets checked before each
// step.
class ServerTree
{
public:
    using Folder = QString;

    ServerTree(const PrivilegedFileAccess &access, const QString &top);
    ~ServerTree();

    static bool isValid(const Folder &folder) { return !folder.isEmpty(); }

    Folder open(const Folder &parent, const QByteArray &name, Opened *opened, QString *reason) const;
    bool list(const Folder &folder, QList<ListedEntry> *entries) const;

    void setTop(const Folder &) { }
    bool isOtherMount(const Folder &folder) const { return m_mounts.contains(folder); }

    QString remove(const Folder &parent, const QByteArray &name, bool directory) const;

private:
    std::unique_ptr<QAbstractFileEngine> m_engine;
    QSet<QString> m_mounts;
};

} // namespace Karvo

#endif // KARVO_SERVERTREE_H
