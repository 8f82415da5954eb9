/*
 * Builds the entries that archive tests pack, turns an extracted tree into text that two runs can
 * compare, and supplies rows of archives whose entries try to leave the target. The rows hold "%1"
 * where the outside directory belongs, since that is known only once a test has its folder.
 * writeEscapingArchive() then puts root/outside into paths and link targets and writes the
 * archive. The expected error texts keep their "%1" until the test fills it in itself.
 */
#include "archivetables.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace ArchiveTables {

FixtureEntry dir(const QString &path, int mode, qint64 mtime)
{
    return { FixtureEntry::Directory, path, QString(), QByteArray(), mode, mtime };
}

FixtureEntry file(const QString &path, const QByteArray &data, int mode, qint64 mtime)
{
    return { FixtureEntry::File, path, QString(), data, mode, mtime };
}

FixtureEntry symlink(const QString &path, const QString &target)
{
    // The target is stored as given, so a relative one counts from the link's own directory. Mode
    // and time are fixed, and describeTree() leaves both out for links.
    return { FixtureEntry::SymbolicLink, path, target, QByteArray(), 0777, Time2 };
}

FixtureEntry hardlink(const QString &path, const QString &target)
{
    // Unlike a symbolic link's, this target is the path of another entry in the archive, as
    // "top/file.txt" in sampleTree().
    return { FixtureEntry::HardLink, path, target, QByteArray(), 0644, Time2 };
}

QStringList describeTree(const QString &root, const QString &skip)
{
    QStringList lines;
    // System is needed to list dangling links and FIFOs too, Hidden to list dot files.
    // Subdirectories without FollowSymlinks keeps the walk from entering linked directories, so a
    // link to outside adds one line only.
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The slash keeps siblings with the same beginning: skip "a" drops "a" and "a/b" but not
        // "ab".
        if (!skip.isEmpty() && (relative == skip || relative.startsWith(skip + QLatin1Char('/'))))
            continue;
        struct stat status;
        // lstat() describes the link itself; stat() would describe what it points to and fail on a
        // dangling one.
        if (lstat(QFile::encodeName(path).constData(), &status) != 0) {
            lines.append(relative + QLatin1String(" unreadable"));
            continue;
        }
        QString detail;
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            // readlink() writes no terminating null, so the text is made with the returned size.
            const ssize_t size = readlink(QFile::encodeName(path).constData(), target,
                                          sizeof target);
            detail = QLatin1String("link ") + QString::fromUtf8(target, size);
        } else if (S_ISREG(status.st_mode)) {
            QFile content(path);
            content.open(QIODevice::ReadOnly);
            // The hash stands for the content, which keeps each line short and free of line breaks
            // from the data.
            detail = QLatin1String("file ")
                + QString::fromLatin1(QCryptographicHash::hash(content.readAll(),
                    QCryptographicHash::Sha1).toHex());
        } else if (S_ISDIR(status.st_mode)) {
            detail = QLatin1String("dir");
        } else {
            detail = QLatin1String("other");
        }
        // Octal with the set-id and sticky bits, so 0755 reads "755" and 04755 reads "4755". Links
        // leave this and the time empty.
        const QString perm = S_ISLNK(status.st_mode)
            ? QString() : QString::number(status.st_mode & 07777, 8);
        const QString time = S_ISLNK(status.st_mode)
            ? QString() : QString::number(qint64(status.st_mtime));
        // The first arg() call fills %1 to %4 together, the second the link count. A link "l" to
        // "x" reads "l link x   n1", with two empty fields; a file with one hard link beside it
        // ends in "n2".
        lines.append(QStringLiteral("%1 %2 %3 %4 n%5")
                         .arg(relative, detail, perm, time).arg(qulonglong(status.st_nlink)));
    }
    // The iterator promises no order, so the lines are sorted to make equal trees give equal
    // lists.
    lines.sort();
    return lines;
}

void startBsdtar(QProcess *bsdtar, const QStringList &arguments)
{
    // Starts from the system environment so that PATH and the like remain. LC_ALL outranks the
    // other locale variables, and the environment must be set before the start to take effect. The
    // caller waits for the process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    bsdtar->setProcessEnvironment(environment);
    bsdtar->start(QStringLiteral("bsdtar"), arguments);
}

// The directories come before what lies in them, and top/file.txt before the hard link that names
// it. The modes differ so that a lost or swapped mode shows in describeTree().
QList<FixtureEntry> sampleTree()
{
    return {
        dir(QStringLiteral("top")),
        dir(QStringLiteral("top/private"), 0700, Time2),
        file(QStringLiteral("top/file.txt"), "some text\n", 0644),
        file(QStringLiteral("top/empty"), QByteArray(), 0600),
        file(QStringLiteral("top/n\u00e4me \u2713.txt"), "utf-8\n", 0640),
        file(QStringLiteral("top/private/run.sh"), "#!/bin/sh\n", 0755),
        symlink(QStringLiteral("top/link"), QStringLiteral("file.txt")),
        hardlink(QStringLiteral("top/hard"), QStringLiteral("top/file.txt")),
    };
}

void addEscapingEntryRows()
{
    // The order of the columns must match the order in which addRow streams its values below.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QList<FixtureEntry>>("entries");
    QTest::addColumn<QString>("error");          // %1 the outside directory
    QTest::addColumn<QStringList>("leftInTarget");

    const QString outside = QStringLiteral("%1"); // replaced by the test
    const QStringList allFormats { QStringLiteral("tar"), QStringLiteral("zip"),
                                   QStringLiteral("7z") };
    // Adds one row per format, named like "link loop, zip". The last argument names what the
    // entries ahead of the refused one leave at the target's top level; by default nothing.
    const auto addRow = [](const char *name, const QStringList &formats,
                           const QList<FixtureEntry> &entries, const QString &error,
                           const QStringList &left = QStringList()) {
        for (const QString &suffix : formats) {
            QTest::addRow("%s, %s", name, qPrintable(suffix))
                << suffix << entries << error << left;
        }
    };
    addRow("parent component", allFormats, { file(QStringLiteral("../x")) },
           "Cannot extract \"../x\": the entry's path is absolute or contains \"..\".");
    addRow("absolute path", allFormats, { file(outside + QStringLiteral("/x")) },
           "Cannot extract \"%1/x\": the entry's path is absolute or contains \"..\".");
    // The first ".." only undoes "a"; the second steps above the target.
    addRow("parent inside the path", allFormats, { file(QStringLiteral("a/../../x")) },
           "Cannot extract \"a/../../x\": the entry's path is absolute or contains \"..\".");
    addRow("through a link to outside", allFormats,
           { symlink(QStringLiteral("l"), outside), file(QStringLiteral("l/x")) },
           "Cannot extract \"l/x\": \"l\" is a symbolic link that leads outside the target "
           "directory.", { QStringLiteral("l") });
    // From d, "../.." goes to the target and then to its parent. Only "d" is listed as left
    // because the link lies inside it.
    addRow("through a relative link to outside", allFormats,
           { dir(QStringLiteral("d")), symlink(QStringLiteral("d/l"), QStringLiteral("../..")),
             file(QStringLiteral("d/l/x")) },
           "Cannot extract \"d/l/x\": \"d/l\" is a symbolic link that leads outside the "
           "target directory.", { QStringLiteral("d") });
    // Here c is the target's parent, b leads to c, and a is one level above that, so the links
    // must be followed in turn to see where a ends.
    addRow("through a chain of links to outside", allFormats,
           { symlink(QStringLiteral("a"), QStringLiteral("b/..")),
             symlink(QStringLiteral("b"), QStringLiteral("c")),
             symlink(QStringLiteral("c"), QStringLiteral("..")), file(QStringLiteral("a/x")) },
           "Cannot extract \"a/x\": \"a\" is a symbolic link that leads outside the target "
           "directory.", { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
    // Following the link here would apply the entry's mode 0777 to the outside directory.
    addRow("directory entry on a link to outside", allFormats,
           { symlink(QStringLiteral("l"), outside), dir(QStringLiteral("l/"), 0777) },
           "Cannot extract \"l/\": \"l\" is a symbolic link that leads outside the target "
           "directory.", { QStringLiteral("l") });
    addRow("file entry through a trailing dot", { QStringLiteral("tar") },
           { symlink(QStringLiteral("l"), outside), file(QStringLiteral("l/."), QByteArray()) },
           "Cannot extract \"l/.\": \"l\" is a symbolic link that leads outside the target "
           "directory.", { QStringLiteral("l") });
    addRow("link loop", allFormats,
           { symlink(QStringLiteral("a"), QStringLiteral("b")),
             symlink(QStringLiteral("b"), QStringLiteral("a")), file(QStringLiteral("a/x")) },
           "Cannot extract \"a/x\": \"a\" cannot be resolved: Too many levels of symbolic "
           "links.", { QStringLiteral("a"), QStringLiteral("b") });
    // Shortening "missing/.." as text would give the target itself, but the system looks up
    // "missing" first and fails.
    addRow("dangling link on the way", allFormats,
           { symlink(QStringLiteral("a"), QStringLiteral("missing/..")),
             file(QStringLiteral("a/x")) },
           "Cannot extract \"a/x\": \"a\" cannot be resolved: No such file or directory.",
           { QStringLiteral("a") });
    // Each link alone is short, but the two together are longer than a path may be.
    const QString dots = QStringLiteral("./").repeated(1500);
    // The targets have 3005 and 3001 characters, each below Linux's limit of 4096, but about 6000
    // once l2 is put into l1. As l2 means the target itself, l1 ends at its parent.
    addRow("link chain longer than a path", allFormats,
           { symlink(QStringLiteral("l1"), QStringLiteral("l2/") + dots + QStringLiteral("..")),
             symlink(QStringLiteral("l2"), dots + QStringLiteral(".")),
             file(QStringLiteral("l1/x")) },
           "Cannot extract \"l1/x\": \"l1\" is a symbolic link that leads outside the target "
           "directory.", { QStringLiteral("l1"), QStringLiteral("l2") });
    addRow("empty path", { QStringLiteral("tar"), QStringLiteral("zip") },
           { file(QString(), QByteArray()) },
           "Cannot extract \"\": the entry's path names the target directory itself.");
    // libarchive writes a nameless 7z entry, but cannot read it back.
    addRow("empty path", { QStringLiteral("7z") }, { file(QString(), QByteArray()) },
           "Cannot read entry header: Damaged 7-Zip archive.");
    addRow("dot as a file", allFormats, { file(QStringLiteral("."), QByteArray()) },
           "Cannot extract \".\": the entry's path names the target directory itself.");
    addRow("hard link to parent", { QStringLiteral("tar") },
           { hardlink(QStringLiteral("h"), QStringLiteral("../x")) },
           "Cannot extract \"h\": its hard-link target \"../x\" is absolute or contains \"..\".");
    // The name "l/x" holds no ".." and is relative, so only resolving "l" shows that the link
    // would reach the outside file.
    addRow("hard link through a link to outside", { QStringLiteral("tar") },
           { symlink(QStringLiteral("l"), outside),
             hardlink(QStringLiteral("h"), QStringLiteral("l/x")) },
           "Cannot extract \"h\": \"l\" is a symbolic link that leads outside the target "
           "directory.", { QStringLiteral("l") });
    addRow("fifo", { QStringLiteral("tar"), QStringLiteral("7z") },
           { { FixtureEntry::Fifo, QStringLiteral("pipe"), QString(), QByteArray(), 0644, Time1 } },
           "Cannot extract \"pipe\": device nodes, FIFOs and sockets are not supported.");
}

// The entries are taken by value, so filling in "%1" leaves the caller's row as it was.
QString writeEscapingArchive(const QString &root, const QString &suffix,
                             QList<FixtureEntry> entries, QString *error)
{
    const QString outside = root + QStringLiteral("/outside");
    QFile victim(outside + QStringLiteral("/x"));
    // The file must exist before extraction, so that a test can tell whether an entry replaced or
    // changed it. 6 is the length of "victim"; a shorter write counts as a failure.
    if (!QDir().mkpath(outside) || !victim.open(QIODevice::WriteOnly) || victim.write("victim") != 6) {
        *error = QStringLiteral("Cannot write %1").arg(victim.fileName());
        return QString();
    }
    // Closing writes out the buffered text before the archive is used.
    victim.close();
    for (FixtureEntry &entry : entries) {
        entry.path.replace(QLatin1String("%1"), outside);
        // Links such as "l" carry "%1" in the target, not in the path, so both are replaced.
        entry.target.replace(QLatin1String("%1"), outside);
    }
    const QString archivePath = root + QStringLiteral("/evil.") + suffix;
    *error = writeFixtureArchive(archivePath, entries);
    return error->isEmpty() ? archivePath : QString();
}

} // namespace ArchiveTables
