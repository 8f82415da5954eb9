#ifndef KARVO_TEXTFILEOPERATIONS_H
#define KARVO_TEXTFILEOPERATIONS_H

#include "operation.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sys/stat.h>

#include <memory>
#include <utility>

// Reading and writing of the files that the text-editing operations change.
// The templates take the operation's class so that each message keeps that
// class's context.

namespace Karvo {

// The folder an edited file is read and written beneath: the installation's
// when the file lies there, else the file system's root.
inline std::shared_ptr<ConfinedDirectory> directoryOf(const QString &path)
{
    return ConfinedDirectory::forPath(QFileInfo(path).absoluteFilePath());
}

// The permissions of an open file; one the privileged server opened has
// no descriptor here, and tells them itself.
inline QFileDevice::Permissions fileMode(const QFile &file)
{
    struct stat status {};
    if (file.handle() < 0 || ::fstat(file.handle(), &status) != 0)
        return file.permissions();
    static const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        { S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser },
        { S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser },
        { S_IXUSR, QFileDevice::ExeOwner | QFileDevice::ExeUser },
        { S_IRGRP, QFileDevice::ReadGroup }, { S_IWGRP, QFileDevice::WriteGroup }, { S_IXGRP, QFileDevice::ExeGroup },
        { S_IROTH, QFileDevice::ReadOther }, { S_IWOTH, QFileDevice::WriteOther }, { S_IXOTH, QFileDevice::ExeOther }
    };
    QFileDevice::Permissions permissions;
    for (const auto &[bit, permission] : bits) {
        if (status.st_mode & bit)
            permissions |= permission;
    }
    return permissions;
}

// Reads the text of the file at path, opened on file and kept open for
// writeText(): UTF-8 unless a byte-order mark names another Unicode
// encoding; the mark is not part of the text. A link is followed while it
// stays beneath the file's folder. bytes gets the content as it was read.
template <typename TextOperation>
bool readText(TextOperation *operation, const QString &path, QFile *file, QByteArray *bytes, QString *text)
{
    QString reason = ZvUpdater::othersEntryReason(path);
    if (!reason.isEmpty()) {
        operation->setError(Operation::OperationFailed, reason);
        return false;
    }
    const bool opened = directoryOf(path)->openFile(file, QFileInfo(path).absoluteFilePath(), QIODevice::ReadOnly,
                                                    {}, &reason);
    *bytes = opened ? file->readAll() : QByteArray();
    if (!opened || file->error() != QFileDevice::NoError) {
        operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(path), opened ? file->errorString() : reason));
        return false;
    }

    QStringDecoder decoder(QStringConverter::encodingForData(*bytes).value_or(QStringConverter::Utf8),
        QStringConverter::Flag::Stateless);
    *text = decoder(*bytes);
    if (decoder.hasError()) {
        operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot decode file \"%1\".")
            .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

// Replaces the content of the regular file open on file, read as bytes from
// linked (where a link at its path leads), by content: in that very file,
// so that an earlier step on it still finds the file it changed, and a
// write that fails puts the old bytes back. A file with a second name, or
// one that cannot be written in place (through the privileged server, or
// without the right to write it or its folder), is replaced by a new file
// with its owner, group and mode in one rename instead.
inline bool rewriteFile(const ConfinedDirectory &directory, const QFile &file, const QString &linked,
                        const QByteArray &bytes, const QByteArray &content, QString *errorString)
{
    struct stat status {};
    QFile writable;
    if (::fstat(file.handle(), &status) == 0 && status.st_nlink == 1
            && directory.reopenFile(file, linked, &writable, QIODevice::ReadWrite, errorString)) {
        if (writable.resize(0) && writable.write(content) == content.size() && writable.flush())
            return true;
        *errorString = writable.errorString();
        if (writable.seek(0) && writable.resize(0))
            writable.write(bytes);
        return false;
    }
    return directory.writeFile(linked, content, fileMode(file), errorString, EntryOwnership::ofFile(file.handle()));
}

// Replaces the content of file, opened by readText(), by the text in UTF-8
// (rewriteFile()); a link at path stays a link and is followed while it
// stays beneath the file's folder.
template <typename TextOperation>
bool writeText(TextOperation *operation, const QFile &file, const QString &path, const QByteArray &bytes,
               const QString &text)
{
    const std::shared_ptr<ConfinedDirectory> directory = directoryOf(path);
    QString reason;
    const QString linked = directory->linkedPath(QFileInfo(path).absoluteFilePath(), &reason);
    if (!linked.isEmpty() && rewriteFile(*directory, file, linked, bytes, text.toUtf8(), &reason))
        return true;
    operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot write file \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), reason));
    return false;
}

} // namespace Karvo

#endif // KARVO_TEXTFILEOPERATIONS_H
