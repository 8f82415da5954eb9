#ifndef QTPATCH_H
#define QTPATCH_H

#include <QByteArray>
#include <QHash>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
class QIODevice;
QT_END_NAMESPACE

// Patching files in place. Problems are reported through the results and as
// warnings in the installation log.
namespace QtPatch {

// Replaces every occurrence of oldBytes by newBytes, padded with NUL bytes
// to the length of oldBytes; no other byte moves. The device form works on
// a device open read-write, from its current position, and leaves it at 0.
bool patchBinaryFile(const QString &fileName, const QByteArray &oldBytes,
    const QByteArray &newBytes);
bool patchBinaryFile(QIODevice *device, const QByteArray &oldBytes, const QByteArray &newBytes);

// Opens file read-write, retrying for about 30 seconds.
bool openFileForPatching(QFile *file);

// Replaces the keys of searchReplacePairs by their values throughout the
// file; the file is replaced whole or not at all.
bool patchTextFile(const QString &fileName,
    const QHash<QByteArray, QByteArray> &searchReplacePairs);

// The values "qmake -query" prints; failures are appended to output.
QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *output);
QHash<QString, QByteArray> readQmakeOutput(const QByteArray &array);

} // namespace QtPatch

#endif // QTPATCH_H
