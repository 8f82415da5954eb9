#ifndef ARCHIVEFIXTURE_H
#define ARCHIVEFIXTURE_H

#include <QByteArray>
#include <QList>
#include <QString>

// One entry of a fixture archive, written as given: nothing checks the path.
struct FixtureEntry
{
    enum Type { File, Directory, SymbolicLink, HardLink, Fifo };

    Type type = File;
    QString path;
    QString target; // link target
    QByteArray data;
    int mode = 0644;
    qint64 mtime = 1600000000;
};

// Writes the entries with libarchive in the format the file name's suffix
// chooses (".dvkz" as 7z). Returns an error text, empty on success.
QString writeFixtureArchive(const QString &fileName, const QList<FixtureEntry> &entries);

// A gzip-compressed tar archive of one file of size zero bytes at path, a
// thousandth of the file's size: its members, one for 8 MiB of zeros, are
// made once and repeated. Empty when libarchive cannot compress.
QByteArray zerosArchive(const QString &path, qint64 size);

// A gzip-compressed tar archive that GNU tar writes with "--sparse" from a
// file of size bytes at path that is one hole: a few hundred bytes. Empty
// when tar fails.
QByteArray sparseArchive(const QString &path, qint64 size);

#endif // ARCHIVEFIXTURE_H
