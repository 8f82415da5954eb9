#ifndef KARVO_LIBARCHIVEWRAPPER_H
#define KARVO_LIBARCHIVEWRAPPER_H

#include "abstractarchive.h"

namespace Karvo {

class LibArchiveWrapperPrivate;

// The archive the factory hands out: works on the file itself, or extracts
// and creates through the privileged server while its client is active.
class LibArchiveWrapper : public AbstractArchive
{
    Q_OBJECT
    Q_DISABLE_COPY(LibArchiveWrapper)

public:
    LibArchiveWrapper(const QString &filename, QObject *parent = nullptr);
    explicit LibArchiveWrapper(QObject *parent = nullptr);
    ~LibArchiveWrapper() override;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    void setFilename(const QString &filename) override;

    QString errorString() const override;

    bool extract(const QString &dirPath) override;
    bool extract(const QString &dirPath, quint64 totalFiles) override;
    bool create(const QStringList &data) override;
    QList<ArchiveEntry> list() override;
    bool isSupported() override;

    void setCompressionLevel(CompressionLevel level) override;

public Q_SLOTS:
    void cancel() override;

private:
    LibArchiveWrapperPrivate *const d;
};

} // namespace Karvo

#endif // KARVO_LIBARCHIVEWRAPPER_H
