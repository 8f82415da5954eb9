#ifndef ENTRYSTATE_H
#define ENTRYSTATE_H

#include "fixturefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace KarvoTest {

// What stands at path, never opening anything but a regular file: its kind,
// a link's target, a file's content.
inline QString entryState(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo");
    if (S_ISSOCK(status.st_mode))
        return QStringLiteral("socket");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return QStringLiteral("device");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("file ") + QString::fromLatin1(readFile(path).toHex());
}

// The entry at path itself, a link not followed: its inode, owner, change
// time and entryState(); the same text only for the very entry, untouched
// (a rename changes its change time).
inline QString entryIdentity(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    return QStringLiteral("%1 %2 %3.%4 %5").arg(quint64(status.st_ino)).arg(status.st_uid)
        .arg(qint64(status.st_ctim.tv_sec)).arg(qint64(status.st_ctim.tv_nsec)).arg(entryState(path));
}

// The entry at path and every entry below it, links not followed, each with
// its owner, mode and state.
inline QStringList ownedEntries(const QString &path)
{
    QStringList paths { path };
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    QStringList entries;
    for (const QString &entry : std::as_const(paths)) {
        struct stat status {};
        ::lstat(QFile::encodeName(entry).constData(), &status);
        entries.append(QStringLiteral("%1 %2 %3 %4").arg(entry).arg(status.st_uid).arg(status.st_mode & 07777, 0, 8)
                           .arg(entryState(entry)));
    }
    entries.sort();
    return entries;
}

// The arguments of a step of the kind that writes, makes or reads path: a
// settings value "NEW" of key "g/k", a desktop entry "Name=NEW", a shortcut,
// or icons from path.
inline QStringList configStepArguments(const QString &kind, const QString &path)
{
    if (kind == QLatin1String("Settings")) {
        return { QStringLiteral("path=") + path, QStringLiteral("method=set"), QStringLiteral("key=g/k"),
                 QStringLiteral("value=NEW") };
    }
    if (kind == QLatin1String("GlobalConfig"))
        return { path, QStringLiteral("g/k"), QStringLiteral("NEW") };
    if (kind == QLatin1String("CreateShortcut"))
        return { QStringLiteral("@TargetDir@/app/file.txt"), path };
    if (kind == QLatin1String("InstallIcons"))
        return { path };
    return { path, QStringLiteral("Name=NEW") };
}

// Not a file of the INI format: a section that never closes.
inline QByteArray notIniContent()
{
    return QByteArray("[\x01\x02\x7f" "ELF\x00\xff\xfe\n", 11);
}

// Puts at path what entry names, with the entry "linked" beside it where a
// link leads: "not an INI file", "link to such a file", "fifo", "link to a
// device" (one made with root's rights), "link to a file" (a key g/k of
// "old"), "dangling link" or "folder"; true for any other name, which puts
// nothing there.
inline bool plantEntry(const QString &entry, const QString &path)
{
    const QString linked = QFileInfo(path).path() + QStringLiteral("/linked");
    const auto link = [&path](const QString &target) { return QFile::link(target, path); };
    if (entry == QLatin1String("not an INI file"))
        return writeFile(path, notIniContent());
    if (entry == QLatin1String("link to such a file"))
        return writeFile(linked, notIniContent()) && link(QStringLiteral("linked"));
    if (entry == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    // A device of the test's own, so that a step that writes through the
    // link never replaces one the system uses.
    if (entry == QLatin1String("link to a device")) {
        return ::mknod(QFile::encodeName(linked).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0
            && link(QStringLiteral("linked"));
    }
    if (entry == QLatin1String("link to a file"))
        return writeFile(linked, "[g]\nk=old\n") && link(QStringLiteral("linked"));
    if (entry == QLatin1String("dangling link"))
        return link(QStringLiteral("linked"));
    if (entry == QLatin1String("folder"))
        return QDir().mkpath(path);
    return true;
}

} // namespace KarvoTest

#endif // ENTRYSTATE_H
