/*
 * Joins two bases: RemoteObject supplies the socket and the request with its reply, and
 * QAbstractFileEngine the interface through which Qt's file classes reach a file. An embedded
 * QFSFileEngine does the same work locally when there is no connection. An open file and its
 * position live on the side that handled open(), so the reads, writes and seeks that follow have
 * to reach that same side.
 */
#ifndef KARVO_REMOTEFILEENGINE_H
#define KARVO_REMOTEFILEENGINE_H

#include "remoteobject.h"

#include <QtCore/private/qabstractfileengine_p.h>
#include <QtCore/private/qfsfileengine_p.h>

namespace Karvo {

// A file engine that, while the privileged client is active, does its work
// in the server with the server's rights, and locally otherwise.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode openMode,
        std::optional<QFile::Permissions> permissions = std::nullopt) override;
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories,
        std::optional<QFile::Permissions> permissions = std::nullopt) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint perms) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString &file) override;
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    Iterator *endEntryList() override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
        ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

    // Not an override: the base class's atEnd() is not virtual, so this one is reached only
    // through the RemoteFileEngine type.
    bool atEnd() const;

private:
    bool connected() const;
    template<typename T, typename... Args>
    T call(const char *command, const Args &...args) const;
    // Both overloads return their argument unchanged; their effect is to fill in this engine's
    // error when the argument means failure.
    bool checked(bool result) const;
    qint64 checked(qint64 result) const;
    // The command must be the read or the read-line one, as its reply is taken as a count with the
    // bytes.
    qint64 readBlocks(const char *command, char *data, qint64 maxlen);

    mutable QFSFileEngine m_fileEngine;
    // Set by call() when a request got no usable answer, and read by checked() directly
    // afterwards, so no other request may come between the two.
    mutable bool m_callFailed = false;
};

} // namespace Karvo

#endif // KARVO_REMOTEFILEENGINE_H
