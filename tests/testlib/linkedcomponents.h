#ifndef LINKEDCOMPONENTS_H
#define LINKEDCOMPONENTS_H

#include <QMetaType>
#include <QString>
#include <QStringList>

// Two components of one local repository that unpack at the same time into
// one target: "a" holds one link entry "shared", "b" depends on "a" and
// holds one entry below "shared". Which of the two is written first is open.
namespace LinkedComponents {

enum class Layout {
    FileBelowLinkOut,
    ExistingFileBelowLinkOut,
    DirectoryBelowLinkOut,
    FileBelowLinkInside
};

// The rows of the table, one per layout: column "layout".
void addLayoutRows();

// Writes the layout's repository to root/repository and the folder that a
// link may lead to, root/outside; an error text, empty on success.
QString writeRepository(const QString &root, Layout layout);
QString repositoryPath(const QString &root);
QString outsidePath(const QString &root);

// Why one install of "b" into target does not pass, given whether it ended
// with success, its messages and the outside folder as described before
// (ArchiveTables::describeTree); empty when it passes. A link that leads
// outside never installs and never writes outside; a refusal rolls the
// target back.
QString judgeRun(Layout layout, const QString &root, const QString &target, bool succeeded,
                 const QString &messages, const QStringList &outsideBefore);

} // namespace LinkedComponents

Q_DECLARE_METATYPE(LinkedComponents::Layout)

#endif // LINKEDCOMPONENTS_H
