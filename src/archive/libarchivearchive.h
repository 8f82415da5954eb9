#ifndef KARVO_LIBARCHIVEARCHIVE_H
#define KARVO_LIBARCHIVEARCHIVE_H

#include "abstractarchive.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct archive;
struct archive_entry;

QT_FORWARD_DECLARE_CLASS(QFile)

namespace Karvo {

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

    static qint64 readData(QFile *file, char *data, qint64 maxSize);
    static QString errorStringWithCode(archive *const archive);
    // libarchive's version text with the versions of its compression libraries.
    static QString libraryVersion();

public slots:
    void cancel() override;

private:
    struct ArchiveData;
    class EntryCounter;

    bool readHeaders(const std::function<void(archive_entry *)> &visit);
    std::optional<quint64> countEntries();
    bool openReader(archive *reader);
    bool extractEntries(const QString &dirPath, quint64 totalFiles, EntryCounter *counter);
    bool checkEntry(archive_entry *entry, const QByteArray &canonicalDir);
    bool writeEntry(archive *reader, archive *diskWriter, archive_entry *entry,
                    const QString &targetPath);
    void configureWriter(archive *writer);
    bool addPath(archive *writer, const QString &path);
    void rewind();

    std::unique_ptr<ArchiveData> const m_data;
    std::atomic<bool> m_cancelScheduled { false };
};

} // namespace Karvo

#endif // KARVO_LIBARCHIVEARCHIVE_H
