#ifndef ARCHIVETABLES_H
#define ARCHIVETABLES_H

#include "archivefixture.h"

#include <QMetaType>
#include <QStringList>

class QProcess;

Q_DECLARE_METATYPE(QList<FixtureEntry>)

// Entries, trees and tables that archive tests share.
namespace ArchiveTables {

constexpr qint64 Time1 = 1500000000;
constexpr qint64 Time2 = 1600000123;

FixtureEntry dir(const QString &path, int mode = 0755, qint64 mtime = Time1);
FixtureEntry file(const QString &path, const QByteArray &data = "data", int mode = 0644,
                  qint64 mtime = Time2);
FixtureEntry symlink(const QString &path, const QString &target);
FixtureEntry hardlink(const QString &path, const QString &target);

// One line per file system object below root, without following links:
// type, permission bits, modification time, link count, content or target.
QStringList describeTree(const QString &root, const QString &skip = QString());

// Directories, files of several modes, a symbolic and a hard link.
// bsdtar reads and writes names in its locale's character set, which must hold
// the UTF-8 names of the fixtures.
void startBsdtar(QProcess *bsdtar, const QStringList &arguments);

QList<FixtureEntry> sampleTree();

// Rows of archives whose extraction must be refused: "suffix", "entries",
// "error" and "leftInTarget"; "%1" in paths and errors stands for a
// directory outside the target.
void addEscapingEntryRows();

// Writes a row's entries as root/evil.<suffix>, with "%1" standing for
// root/outside, which holds a file "x". The archive's path, or an empty one
// with the reason in error.
QString writeEscapingArchive(const QString &root, const QString &suffix,
                             QList<FixtureEntry> entries, QString *error);

} // namespace ArchiveTables

#endif // ARCHIVETABLES_H
