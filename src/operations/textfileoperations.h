#ifndef KARVO_TEXTFILEOPERATIONS_H
#define KARVO_TEXTFILEOPERATIONS_H

#include "operation.h"

#include <common/confineddirectory.h>
#include <common/fileutils.h>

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

// The file's text: UTF-8 unless a byte-order mark names another Unicode
// encoding; the mark is not part of the text. A link is followed while it
// stays beneath the file's folder.
template <typename TextOperation>
bool readText(TextOperation *operation, const QString &path, QString *text)
{
    QFile file;
    QString reason;
    const bool opened = directoryOf(path)->openFile(&file, QFileInfo(path).absoluteFilePath(), QIODevice::ReadOnly,
                                                    {}, &reason);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    if (!opened || file.error() != QFileDevice::NoError) {
        operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(path), opened ? file.errorString() : reason));
        return false;
    }

    QStringDecoder decoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8),
        QStringConverter::Flag::Stateless);
    *text = decoder(bytes);
    if (decoder.hasError()) {
        operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot decode file \"%1\".")
            .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

// Replaces the file's content by the text in UTF-8 in one rename, keeping
// the file's owner, group and mode; a link to the file stays a link, and is
// followed while it stays beneath the file's folder.
template <typename TextOperation>
bool writeText(TextOperation *operation, const QString &path, const QString &text)
{
    const std::shared_ptr<ConfinedDirectory> directory = directoryOf(path);
    QString reason;
    const QString file = directory->linkedPath(QFileInfo(path).absoluteFilePath(), &reason);
    QFile current;
    if (file.isEmpty() || !directory->openFile(&current, file, QIODevice::ReadOnly, {}, &reason)) {
        operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    const QFileDevice::Permissions permissions = fileMode(current);
    const EntryOwnership ownership = EntryOwnership::ofFile(current.handle());
    current.close();
    if (directory->writeFile(file, text.toUtf8(), permissions, &reason, ownership))
        return true;
    operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot write file \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), reason));
    return false;
}

} // namespace Karvo

#endif // KARVO_TEXTFILEOPERATIONS_H
