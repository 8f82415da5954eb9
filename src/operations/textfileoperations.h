#ifndef KARVO_TEXTFILEOPERATIONS_H
#define KARVO_TEXTFILEOPERATIONS_H

#include "operation.h"

#include <common/fileutils.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

// Reading and writing of the files that the text-editing operations change.
// The templates take the operation's class so that each message keeps that
// class's context.

namespace Karvo {

// The file's text: UTF-8 unless a byte-order mark names another Unicode
// encoding; the mark is not part of the text.
template <typename TextOperation>
bool readText(TextOperation *operation, const QString &path, QString *text)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (file.error() != QFileDevice::NoError) {
        operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(path), file.errorString()));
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

// Replaces the file's content by the text in UTF-8, keeping the file's mode;
// a link to the file stays a link.
template <typename TextOperation>
bool writeText(TextOperation *operation, const QString &path, const QString &text)
{
    QString reason;
    switch (writeAndCommit(path, text.toUtf8(), &reason)) {
    case CommitResult::Committed:
        return true;
    case CommitResult::OpenFailed:
        operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    case CommitResult::WriteFailed:
        break;
    }
    operation->setError(Operation::OperationFailed, TextOperation::tr("Cannot write file \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), reason));
    return false;
}

} // namespace Karvo

#endif // KARVO_TEXTFILEOPERATIONS_H
