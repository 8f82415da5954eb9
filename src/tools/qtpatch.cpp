/*
 * Edits files already on disk and asks qmake for its settings. Binary patching overwrites matches
 * in place through a device opened read-write, while text patching builds the new content in
 * memory and swaps the file through QSaveFile. qmakeValues() runs qmake and hands what it prints
 * to readQmakeOutput(), trying again while no values come back. The functions share no state.
 */
#include "qtpatch.h"

#include <common/globals.h>

#include <QByteArrayMatcher>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTextStream>

using Karvo::lcInstallerInstallLog;

namespace QtPatch {

static bool writeFailed(QIODevice *device)
{
    qCWarning(lcInstallerInstallLog) << "qpatch: warning: write failed:" << device->errorString();
    return false;
}

bool patchBinaryFile(QIODevice *device, const QByteArray &oldBytes, const QByteArray &newBytes)
{
    if ((device->openMode() & QIODevice::ReadWrite) != QIODevice::ReadWrite) {
        qCWarning(lcInstallerInstallLog)
            << "qpatch: warning: This function needs an open device for writing.";
        return false;
    }

    // Matches are searched in this snapshot and not on the device, so bytes written below are not
    // searched again even when newBytes contains oldBytes.
    const QByteArray source = device->readAll();
    if (!device->seek(0))
        return writeFailed(device);
    if (oldBytes.isEmpty())
        return true;

    QByteArray replacement = newBytes;
    // With ten old bytes and four new ones, six NUL bytes are appended, so a C string stored there
    // simply ends earlier and the data after it keeps its offset.
    if (replacement.size() < oldBytes.size())
        replacement.append(oldBytes.size() - replacement.size(), '\0');

    const QByteArrayMatcher matcher(oldBytes);
    for (qsizetype position = matcher.indexIn(source); position >= 0;
            position = matcher.indexIn(source, position + replacement.size())) {
        if (!device->seek(position) || device->write(replacement) != replacement.size())
            return writeFailed(device);
    }
    if (!device->seek(0))
        return writeFailed(device);
    return true;
}

bool patchBinaryFile(const QString &fileName, const QByteArray &oldBytes,
    const QByteArray &newBytes)
{
    QFile file(fileName);
    // Checked first because QFile creates a missing file when it is opened read-write.
    if (!file.exists()) {
        qCWarning(lcInstallerInstallLog) << "qpatch: warning: file" << fileName << "not found";
        return false;
    }

    openFileForPatching(&file);
    if (!file.isOpen()) {
        qCWarning(lcInstallerInstallLog).noquote() << "qpatch: warning: file"
            << QString::fromLocal8Bit(QFile::encodeName(fileName)) << "cannot open.";
        qCWarning(lcInstallerInstallLog).noquote() << file.errorString();
        return false;
    }
    const bool patched = patchBinaryFile(&file, oldBytes, newBytes);
    file.close();
    return patched;
}

bool openFileForPatching(QFile *file)
{
    if (file->openMode() != QIODevice::NotOpen) {
        qCWarning(lcInstallerInstallLog) << "File" << file->fileName()
            << "is open, so it cannot be opened again.";
        return false;
    }

    // open() runs before the counter is tested, so a file that stays locked gets 61 tries with 60
    // waits between them.
    for (int attempt = 0; !file->open(QIODevice::ReadWrite) && attempt < 60; ++attempt)
        Karvo::uiDetachedWait(500);
    return file->openMode() == QIODevice::ReadWrite;
}

bool patchTextFile(const QString &fileName,
    const QHash<QByteArray, QByteArray> &searchReplacePairs)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open file" << fileName << "for patching:"
            << file.errorString();
        return false;
    }
    QByteArray content = file.readAll();
    // QSaveFile writes a new file, which has to be given the original's permissions before it
    // takes its place.
    const QFile::Permissions permissions = file.permissions();
    file.close();

    // The pairs are applied one after another in the hash's unspecified order, so no pair should
    // touch text that another one matches or inserts.
    for (auto it = searchReplacePairs.cbegin(); it != searchReplacePairs.cend(); ++it)
        content.replace(it.key(), it.value());

    QSaveFile output(fileName);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
            || !output.setPermissions(permissions)) {
        qCWarning(lcInstallerInstallLog) << "File" << fileName << "not writable.";
        return false;
    }
    // Until commit() succeeds the original file stays as it was; after a short write it is not
    // called and the temporary file is dropped with output.
    if (output.write(content) != content.size() || !output.commit())
        return writeFailed(&output);
    return true;
}

// Splits at the first colon, so a value may contain colons itself: "QT_INSTALL_PREFIX:C:/Qt" gives
// the value "C:/Qt". Lines without a colon are skipped, and a repeated name keeps its last value.
QHash<QString, QByteArray> readQmakeOutput(const QByteArray &array)
{
    QHash<QString, QByteArray> values;
    QString text = QString::fromUtf8(array);
    QTextStream stream(&text);
    QString line;
    while (stream.readLineInto(&line)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString value = line.mid(colon + 1);
        if (value == QLatin1String("**Unknown**"))
            continue;
        values.insert(line.left(colon), value.toUtf8());
    }
    return values;
}

// A missing or non-executable file and a failing exit code end the function at once; a failed
// start, a timeout or output without usable values leads to another try, up to three. output must
// not be null, and it also receives the standard output of a successful run.
QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *output)
{
    QHash<QString, QByteArray> values;
    for (int attempts = 0; values.isEmpty() && attempts < 3;) {
        const QFileInfo qmake(qmakePath);
        if (!qmake.exists()) {
            output->append(QString::fromLatin1("%1 is not existing").arg(qmakePath).toUtf8());
            return values;
        }
        if (!qmake.isExecutable()) {
            output->append(QString::fromLatin1("%1 is not executable").arg(qmakePath).toUtf8());
            return values;
        }

        QProcess process;
        const QStringList arguments = { QStringLiteral("-query") };
        process.start(qmake.absoluteFilePath(), arguments, QIODevice::ReadOnly);
        if (process.waitForFinished(10000)) {
            const QByteArray standardOutput = process.readAllStandardOutput();
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                output->append(QString::fromLatin1("%1 %2 returned with exit code: \"%3\".\n"
                    "Standard output: \"%4\".\nError output: \"%5\".")
                    .arg(qmake.absoluteFilePath(), arguments.join(QLatin1Char(' ')),
                         QString::number(process.exitCode()), QString::fromUtf8(standardOutput),
                         QString::fromUtf8(process.readAllStandardError())).toUtf8());
                return values;
            }
            output->append(standardOutput);
            values = readQmakeOutput(standardOutput);
        }
        if (values.isEmpty()) {
            Karvo::uiDetachedWait(500);
            ++attempts;
        }
        // True only after a timeout. The wait after kill() lets the process end before its
        // QProcess object is destroyed and the next attempt starts.
        if (process.state() != QProcess::NotRunning) {
            qCWarning(lcInstallerInstallLog) << "qmake process is still running, need to kill it.";
            process.kill();
            process.waitForFinished();
        }
    }
    if (values.isEmpty())
        qCWarning(lcInstallerInstallLog) << "Cannot get any query output from qmake.";
    return values;
}

} // namespace QtPatch
