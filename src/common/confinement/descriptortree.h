#ifndef KARVO_DESCRIPTORTREE_H
#define KARVO_DESCRIPTORTREE_H

#include "descriptor.h"
#include "treeremoval.h"

namespace Karvo {

// A tree walked by descriptor for TreeRemoval: each folder opened from its
// parent's without following a link.
class DescriptorTree
{
public:
    using Folder = Descriptor;

    static bool isValid(const Folder &folder) { return folder.isValid(); }

    Folder open(const Folder &parent, const QByteArray &name, Opened *opened, QString *reason) const;
    bool list(const Folder &folder, QList<ListedEntry> *entries) const;

    void setTop(const Folder &top);
    bool isOtherMount(const Folder &folder) const;

    // The reason the entry stays, empty once it is gone.
    QString remove(const Folder &parent, const QByteArray &name, bool directory) const;

private:
    quint64 m_topMount = 0;
};

} // namespace Karvo

#endif // KARVO_DESCRIPTORTREE_H
