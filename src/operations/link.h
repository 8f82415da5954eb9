#ifndef LINK_H
#define LINK_H

#include <QStringList>

// A symbolic link at a path, given in the caller's form.
class Link
{
public:
    explicit Link(const QString &path);

    // Makes the link's missing parent directories and the link, which holds
    // the target's absolute path, beneath the installation when the link lies
    // there. Returns the link whether or not it was made; errorString tells
    // why it, or its directories, could not be made, and the directories
    // made go to the front of madeDirectories, a folder before its parent.
    static Link create(const QString &link, const QString &target, QString *errorString = nullptr,
                       QStringList *madeDirectories = nullptr);

    bool exists() const;
    // Whether the link, or anything but a folder that took its place,
    // stands at the path.
    bool hasEntry() const;
    // identity, when given, gets the identity() of the very link whose
    // target is returned.
    QString targetPath(QString *identity = nullptr) const;
    bool targetExists() const;
    bool isValid() const;
    // "device:inode" of what stands at the path; empty when nothing does, or
    // through the privileged server, which does not tell.
    QString identity() const;
    // Whether what stands at the path is the installation's own, given the
    // identity it had when it was made.
    bool isOwn(const QString &identity) const;
    // Removes the link, or what hasEntry() finds in its place.
    bool remove();

private:
    QString m_path;
};

#endif // LINK_H
