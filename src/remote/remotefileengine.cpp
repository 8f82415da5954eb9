/*
 * Routes file operations either to an object in the privileged server or to a local QFSFileEngine.
 * Methods that depend on the file ask connected() first, which also makes the connection on
 * demand, so the side is chosen per operation and not once per engine. Requests go through call(),
 * which turns an exception into a failure value; where the server's reason matters, checked() then
 * fetches it. The file name is kept in the local engine too, so that engine can answer when there
 * is no connection. File data moves in blocks, in readBlocks() and write().
 */
#include "remotefileengine.h"

#include "remotefileengineiterator.h"

#include <common/confinement/confineddirectory.h>
#include <common/errors.h>

#include <type_traits>
#include <utility>

namespace Karvo {

// The type name passed here is the first thing connectToServer() writes into its Create request.
RemoteFileEngine::RemoteFileEngine()
    : RemoteObject(QLatin1String(Protocol::QAbstractFileEngine))
{
}

RemoteFileEngine::~RemoteFileEngine() = default;

// The server makes and writes entries beneath the installation, as its
// owner's, or beneath the file system's root.
bool RemoteFileEngine::connected() const
{
    // Connecting changes the socket, yet const queries such as size() need it too, hence the cast.
    // An inactive client gives false and a socket that is still connected gives true, both without
    // a request; otherwise a new connection is made, with these two arguments in its Create
    // request.
    return const_cast<RemoteFileEngine *>(this)->connectToServer({ ConfinedDirectory::installationDirectory(),
        uint(ConfinedDirectory::installationOwner()) });
}

// A call the server cannot answer (it went away) fails with the reason, as a
// failed local call would: the toolkit's file classes must not see an
// exception.
template<typename T, typename... Args>
T RemoteFileEngine::call(const char *command, const Args &...args) const
{
    // Cleared for each request, so that checked() judges the latest one and not an earlier
    // failure.
    m_callFailed = false;
    try {
        return callRemoteMethod<T>(QLatin1String(command), args...);
    } catch (const Error &error) {
        m_callFailed = true;
        // The engine's error is part of its reported state, so const queries have to set it as
        // well.
        const_cast<RemoteFileEngine *>(this)->setError(QFile::UnspecifiedError, error.message());
        // The failure value depends on T: -1 for a size, position or count, since 0 would be a
        // valid answer there; -1 with no data for a read; otherwise a default value, such as false
        // or an empty string.
        if constexpr (std::is_same_v<T, qint64>)
            return -1;
        else if constexpr (std::is_same_v<T, std::pair<qint64, QByteArray>>)
            return { -1, QByteArray() };
        else
            return T();
    }
}

// After a failed call the server's reason becomes this engine's error.
bool RemoteFileEngine::checked(bool result) const
{
    // When the request itself failed, call() has already stored the reason, and asking the server
    // again would replace it. Only a failure the server reported, such as a remove() answered with
    // false, is looked up.
    if (!result && !m_callFailed) {
        const auto error = QFile::FileError(call<qint32>(Protocol::QAbstractFileEngineError));
        const auto text = call<QString>(Protocol::QAbstractFileEngineErrorString);
        const_cast<RemoteFileEngine *>(this)->setError(error, text);
    }
    return result;
}

// Zero counts as success, for instance a read at the end of the file; only a negative result makes
// the bool overload fetch the error. The number is returned unchanged.
qint64 RemoteFileEngine::checked(qint64 result) const
{
    checked(result >= 0);
    return result;
}

bool RemoteFileEngine::open(QIODevice::OpenMode openMode,
    std::optional<QFile::Permissions> permissions)
{
    if (!connected())
        return m_fileEngine.open(openMode, permissions);
    // An absent optional is not sent as a value: the request then carries the open mode alone, and
    // the permissions follow as a second argument only when the caller gave them.
    if (permissions) {
        return checked(call<bool>(Protocol::QAbstractFileEngineOpen, qint32(openMode.toInt()),
            quint32(permissions->toInt())));
    }
    return checked(call<bool>(Protocol::QAbstractFileEngineOpen, qint32(openMode.toInt())));
}

bool RemoteFileEngine::close()
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineClose));
    return m_fileEngine.close();
}

bool RemoteFileEngine::flush()
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineFlush));
    return m_fileEngine.flush();
}

bool RemoteFileEngine::syncToDisk()
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineSyncToDisk));
    return m_fileEngine.syncToDisk();
}

qint64 RemoteFileEngine::size() const
{
    // Not passed through checked(): a broken request gives -1 with its reason set by call(), and
    // an answer from the server is returned as it is.
    if (connected())
        return call<qint64>(Protocol::QAbstractFileEngineSize);
    return m_fileEngine.size();
}

qint64 RemoteFileEngine::pos() const
{
    if (connected())
        return call<qint64>(Protocol::QAbstractFileEnginePos);
    return m_fileEngine.pos();
}

bool RemoteFileEngine::seek(qint64 offset)
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineSeek, offset));
    return m_fileEngine.seek(offset);
}

bool RemoteFileEngine::isSequential() const
{
    if (connected())
        return call<bool>(Protocol::QAbstractFileEngineIsSequential);
    return m_fileEngine.isSequential();
}

bool RemoteFileEngine::remove()
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineRemove));
    return m_fileEngine.remove();
}

bool RemoteFileEngine::copy(const QString &newName)
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineCopy, absoluteName(newName)));
    return m_fileEngine.copy(newName);
}

bool RemoteFileEngine::rename(const QString &newName)
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineRename, absoluteName(newName)));
    return m_fileEngine.rename(newName);
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    if (connected()) {
        return checked(call<bool>(Protocol::QAbstractFileEngineRenameOverwrite,
            absoluteName(newName)));
    }
    return m_fileEngine.renameOverwrite(newName);
}

bool RemoteFileEngine::link(const QString &newName)
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineLink, absoluteName(newName)));
    return m_fileEngine.link(newName);
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories,
    std::optional<QFile::Permissions> permissions) const
{
    if (!connected())
        return m_fileEngine.mkdir(dirName, createParentDirectories, permissions);
    // As in open(), the permissions are an extra trailing argument, here the third after the name
    // and the parent flag.
    if (permissions) {
        return checked(call<bool>(Protocol::QAbstractFileEngineMkdir, absoluteName(dirName),
            createParentDirectories, quint32(permissions->toInt())));
    }
    return checked(call<bool>(Protocol::QAbstractFileEngineMkdir, absoluteName(dirName),
        createParentDirectories));
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    if (connected()) {
        return checked(call<bool>(Protocol::QAbstractFileEngineRmdir, absoluteName(dirName),
            recurseParentDirectories));
    }
    return m_fileEngine.rmdir(dirName, recurseParentDirectories);
}

bool RemoteFileEngine::setSize(qint64 size)
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineSetSize, size));
    return m_fileEngine.setSize(size);
}

bool RemoteFileEngine::caseSensitive() const
{
    if (connected())
        return call<bool>(Protocol::QAbstractFileEngineCaseSensitive);
    return m_fileEngine.caseSensitive();
}

// The server knows the name made absolute; how it was given is known here.
bool RemoteFileEngine::isRelativePath() const
{
    return m_fileEngine.isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    if (connected()) {
        return call<QStringList>(Protocol::QAbstractFileEngineEntryList, qint32(filters.toInt()),
            filterNames);
    }
    // The qualified call picks the base class's listing, which collects the names by walking the
    // iterator that the local engine's beginEntryList() returns.
    return m_fileEngine.QAbstractFileEngine::entryList(filters, filterNames);
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    if (connected())
        return FileFlags(call<qint32>(Protocol::QAbstractFileEngineFileFlags, qint32(type.toInt())));
    return m_fileEngine.fileFlags(type);
}

bool RemoteFileEngine::setPermissions(uint perms)
{
    if (connected())
        return checked(call<bool>(Protocol::QAbstractFileEngineSetPermissions, quint32(perms)));
    return m_fileEngine.setPermissions(perms);
}

QString RemoteFileEngine::fileName(FileName file) const
{
    // Canonical names and link targets can only be found by looking at the file system, so the
    // server, with its rights, resolves them. The other forms come from the local engine, which
    // works from the name that setFileName() gave it and needs no request.
    const bool resolved = file == CanonicalName || file == CanonicalPathName || file == AbsoluteLinkTarget;
    if (resolved && connected())
        return call<QString>(Protocol::QAbstractFileEngineFileName, qint32(file));
    return m_fileEngine.fileName(file);
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    if (connected())
        return call<quint32>(Protocol::QAbstractFileEngineOwnerId, qint32(owner));
    return m_fileEngine.ownerId(owner);
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    if (connected())
        return call<QString>(Protocol::QAbstractFileEngineOwner, qint32(owner));
    return m_fileEngine.owner(owner);
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    if (connected())
        return call<QDateTime>(Protocol::QAbstractFileEngineFileTime, qint32(time));
    return m_fileEngine.fileTime(time);
}

// The local engine always knows the name, for a later fallback.
void RemoteFileEngine::setFileName(const QString &file)
{
    // The server gets the absolute form, while the local engine below keeps the name as given,
    // which isRelativePath() relies on. The reply is waited for but its text is not used.
    if (connected())
        call<QString>(Protocol::QAbstractFileEngineSetFileName, absoluteName(file));
    m_fileEngine.setFileName(file);
}

// A descriptor of the server means nothing here.
int RemoteFileEngine::handle() const
{
    // With -1 callers see that there is no native descriptor and have to go through read() and
    // write().
    if (connected())
        return -1;
    return m_fileEngine.handle();
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters,
    const QStringList &filterNames)
{
    if (!connected())
        return m_fileEngine.beginEntryList(filters, filterNames);
    // The whole listing is fetched here, so the iterator sends no requests of its own and does not
    // notice entries added or removed later. The filters have already been applied by this call;
    // the iterator merely carries them.
    QStringList entries = entryList(filters, filterNames);
    entries.removeAll(QString());
    // The caller takes ownership of the iterator.
    return new RemoteFileEngineIterator(filters, filterNames, entries);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    // No second iterator follows the one from beginEntryList().
    return nullptr;
}

// Moves at most one block per request; a longer read takes several.
qint64 RemoteFileEngine::readBlocks(const char *command, char *data, qint64 maxlen)
{
    // Both reading commands share this loop, but only a line read may stop at a newline; in a
    // plain read it is ordinary data.
    const bool lineWise = qstrcmp(command, Protocol::QAbstractFileEngineReadLine) == 0;
    qint64 total = 0;
    for (;;) {
        // With a block limit of 100, say, a read of 250 bytes would ask for 100, 100 and then 50.
        const qint64 wanted = qMin(maxlen - total, Protocol::MaxDataBlock);
        const auto reply = call<std::pair<qint64, QByteArray>>(command, wanted);
        // The count the server states and the bytes that arrived are separate values. Taking the
        // smaller keeps the copy below within the reply's buffer.
        const qint64 count = qMin(reply.first, qint64(reply.second.size()));
        if (count <= 0) {
            // Bytes from earlier blocks are already in the caller's buffer, so they are reported
            // as a short read; returning -1 here would lose them.
            if (total > 0)
                return total;
            // Nothing was read at all: a negative count is an error whose reason checked()
            // fetches, and zero is returned as the end of the data.
            return reply.first < 0 ? checked(reply.first) : count;
        }
        memcpy(data + total, reply.second.constData(), size_t(count));
        total += count;
        // A block shorter than asked for means that there is no more for now, which saves a
        // further request. If 100 bytes were wanted and 40 came, the loop ends with those 40 added
        // to the total.
        if (total >= maxlen || count < wanted || (lineWise && data[total - 1] == '\n'))
            return total;
    }
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    if (connected())
        return readBlocks(Protocol::QAbstractFileEngineRead, data, maxlen);
    return m_fileEngine.read(data, maxlen);
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    if (connected())
        return readBlocks(Protocol::QAbstractFileEngineReadLine, data, maxlen);
    return m_fileEngine.readLine(data, maxlen);
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    if (!connected())
        return m_fileEngine.write(data, len);
    // A len of 0 skips the loop and returns 0 without a request.
    qint64 total = 0;
    while (total < len) {
        const qint64 size = qMin(len - total, Protocol::MaxDataBlock);
        const qint64 written = call<qint64>(Protocol::QAbstractFileEngineWrite,
            QByteArray(data + total, size));
        // As in readBlocks(), bytes written by earlier blocks take precedence over the error: if
        // the first block went through and the second failed, the caller gets the first block's
        // size and not -1.
        if (written < 0)
            return total > 0 ? total : checked(written);
        total += written;
        // After a partly written block the next one must not be sent, or it would land behind a
        // gap in the caller's data. The caller can go on from the returned total.
        if (written < size)
            break;
    }
    return total;
}

bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option,
    ExtensionReturn *output)
{
    // Extensions such as memory mapping would act on the local engine, which open() leaves
    // unopened while the server does the work.
    if (connected())
        return false;
    return m_fileEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    if (connected())
        return false;
    return m_fileEngine.supportsExtension(extension);
}

bool RemoteFileEngine::atEnd() const
{
    if (connected())
        return call<bool>(Protocol::QAbstractFileEngineAtEnd);
    return m_fileEngine.atEnd();
}

} // namespace Karvo
