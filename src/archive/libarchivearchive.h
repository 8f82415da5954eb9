#ifndef KARVO_LIBARCHIVEARCHIVE_H
#define KARVO_LIBARCHIVEARCHIVE_H

#include "abstractarchive.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

struct archive;
struct archive_entry;

QT_FORWARD_DECLARE_CLASS(QFile)
QT_FORWARD_DECLARE_CLASS(QThread)

namespace Karvo {

class ConfinedDirectory;
class DirectoryGuard;
class ExtractionLock;
class ExtractWorker;

// Lists, extracts and creates tar, zip and 7z archives through libarchive.
class LibArchiveArchive : public AbstractArchive
{
    Q_OBJECT
    Q_DISABLE_COPY(LibArchiveArchive)

public:
    explicit LibArchiveArchive(const QString &filename, QObject *parent = nullptr);
    explicit LibArchiveArchive(QObject *parent = nullptr);
    ~LibArchiveArchive() override;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    void setFilename(const QString &filename) override;

    bool extract(const QString &dirPath) override;
    bool extract(const QString &dirPath, quint64 totalFiles) override;
    bool create(const QStringList &data) override;
    QList<ArchiveEntry> list() override;
    bool isSupported() override;

    quint64 totalFiles();

    // The worker route: the server extracts while the client feeds the data.
    void workerExtract(const QString &dirPath, quint64 totalFiles);
    void workerAddDataBlock(const QByteArray &buffer);
    void workerSetDataAtEnd();
    void workerSetFilePosition(qint64 pos);
    void workerCancel();
    qint32 workerStatus() const;
    // Who the worker route extracts for: the client's user, whose folders it
    // may write through. Set before the route's first use.
    void setWorkerClient(uid_t user);
    // The client's installation directory, below whose folders open to
    // every user the worker route extracts as the client would; empty for
    // none.
    void setWorkerInstallation(const QString &directory);

    // With administrator rights, the installation's directory when dirPath
    // lies in it below a folder of the installation that root or user owns
    // and others may write in: an extraction there makes its target and
    // writes every entry beneath that directory. Null otherwise.
    static std::shared_ptr<ConfinedDirectory> openFolderAbove(const QString &dirPath, uid_t user,
                                                              const QString &installation = QString());
    static qint64 readData(QFile *file, char *data, qint64 maxSize);
    static QString errorStringWithCode(archive *const archive);
    // Format by the file name's suffix, UTF-8 names and the compression level.
    static void configureWriter(archive *writer, const QString &fileName, CompressionLevel level);
    // libarchive's version text with the versions of its compression libraries.
    static QString libraryVersion();
    // Gives the calling thread a umask, working directory and root of its
    // own, copied from the process's, so that the disk writer's reads of the
    // umask in it reach no other thread and need no lock. Only for a thread
    // that extracts and ends with its work: a later change of the process's
    // working directory or umask does not reach it. False where the system
    // refuses; extractions in the thread then take the process's lock.
    static bool usePrivateUmask();

Q_SIGNALS:
    void dataBlockRequested();
    void seekRequested(qint64 offset, int whence);
    void workerFinished();
    void workerAboutToExtract(const QString &dirPath, quint64 totalFiles, const QString &installation,
                              const std::shared_ptr<Karvo::ExtractionBound> &bound);
    void workerAboutToAddDataBlock(QByteArray buffer);
    void workerAboutToSetDataAtEnd();
    void workerAboutToSetFilePosition(qint64 pos);
    void workerAboutToCancel();

public Q_SLOTS:
    void cancel() override;
    void onWorkerFinished(const QString &errorString);

private:
    friend class ExtractWorker;
    friend class LibArchiveWrapperPrivate;

    struct ArchiveData;
    struct Target;
    class EntryCounter;

    bool readHeaders(const std::function<void(archive_entry *)> &visit);
    std::optional<quint64> countEntries();
    bool openReader(archive *reader);
    bool extractEntries(const QString &dirPath, quint64 totalFiles, EntryCounter *counter);
    static void configureReader(archive *reader);
    static archive *createDiskWriter();
    static QString prepareTarget(DirectoryGuard *guard, Target *target,
        const std::function<void(const QString &)> &announce);
    static QString prepareBelowOpenFolder(Target *target, const QString &refusal,
        const std::function<void(const QString &)> &announce);
    static QString prepareConfinedTarget(Target *target, const std::function<void(const QString &)> &announce);
    static QString extractEntry(archive *reader, archive *diskWriter, archive_entry *entry,
        Target *target, const std::function<void(const QString &)> &announce);
    static QString finishExtraction(archive *diskWriter, const QString &dirPath);
    static QString checkEntry(archive_entry *entry, Target *target, bool *beneath);
    static QString writeEntry(archive *reader, archive *diskWriter, archive_entry *entry,
                              const QString &targetPath, Target *target);
    static QStringList missingFolders(const QStringList &parts, Target *target, const ConfinedDirectory *beneath);
    static QString othersEntryRefusal(const ConfinedDirectory *beneath, const QString &path, const Target &target);
    static const ConfinedDirectory &beneathDirectory(Target *target);
    static QString followedFolder(const ConfinedDirectory &directory, const QString &path);
    static bool isFolder(const ConfinedDirectory *beneath, const QString &path);
    static QString writeEntryBeneath(archive *reader, archive_entry *entry, const QString &targetPath,
                                     const QStringList &folders, Target *target);
    static QString entryError(const QString &targetPath, const QString &reason);
    // Claims on the bound what an entry holds before end beyond claimedEnd,
    // which moves to end; the refusal, empty when the bound allows it.
    static QString claimUpTo(Target *target, const QString &targetPath, qint64 end, qint64 *claimedEnd);
    // Hands each data block of the entry, whose first claimedEnd bytes are
    // claimed, to write once the bound allows the block's end; the reason
    // why not all of them were written, empty when they were.
    using BlockWriter = std::function<QString(const void *block, size_t size, qint64 offset)>;
    static QString writeData(archive *reader, Target *target, const QString &targetPath, qint64 claimedEnd,
                             const BlockWriter &write);
    bool addPath(archive *writer, const QString &path);
    void rewind();
    static qint64 seekData(QFile *file, qint64 offset, int whence);
    QFile *archiveFile() const;
    void initExtractWorker();

    std::unique_ptr<ArchiveData> const m_data;
    std::atomic<bool> m_cancelScheduled { false };
    // Made on the worker route's first use; a local archive never needs them.
    ExtractWorker *m_worker = nullptr;
    QThread *m_workerThread = nullptr;
    uid_t m_workerUser;
    QString m_workerInstallation;
};

} // namespace Karvo

#endif // KARVO_LIBARCHIVEARCHIVE_H
