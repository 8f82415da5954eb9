/*
 * Defines how callers work with an archive whatever its format. The work itself is left to the
 * subclasses, while error text, compression level and extraction bound are kept here. Operations
 * report failure through their bool result, and errorString() gives the text that the subclass
 * stored.
 */
#ifndef KARVO_ABSTRACTARCHIVE_H
#define KARVO_ABSTRACTARCHIVE_H

#include "archiveentry.h"

#include <QIODevice>
#include <QObject>

#include <memory>

namespace Karvo {

// A declaration is enough, since a shared_ptr member does not need the complete type.
class ExtractionBound;

// The interface every archive class implements.
class AbstractArchive : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractArchive)

public:
    // The named levels lie on a scale from 0 to 9; the even steps above 0 have no name.
    enum CompressionLevel {
        Non = 0,
        Fastest = 1,
        Fast = 3,
        Normal = 5,
        Maximum = 7,
        Ultra = 9
    };
    Q_ENUM(CompressionLevel)

    explicit AbstractArchive(QObject *parent = nullptr);
    ~AbstractArchive() override;

    virtual bool open(QIODevice::OpenMode mode) = 0;
    virtual void close() = 0;
    virtual void setFilename(const QString &filename) = 0;

    virtual QString errorString() const;

    virtual bool extract(const QString &dirPath) = 0;
    virtual bool extract(const QString &dirPath, quint64 totalFiles) = 0;
    virtual bool create(const QStringList &data) = 0;
    virtual QList<ArchiveEntry> list() = 0;
    virtual bool isSupported() = 0;

    virtual void setCompressionLevel(CompressionLevel level);
    CompressionLevel compressionLevel() const;

    // What the extractions may write, shared with the other archives of the
    // package; null, the default, for no bound.
    void setExtractionBound(const std::shared_ptr<ExtractionBound> &bound);
    std::shared_ptr<ExtractionBound> extractionBound() const;

Q_SIGNALS:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);

public Q_SLOTS:
    virtual void cancel() = 0;

protected:
    void setErrorString(const QString &error);

private:
    QString m_error;
    // Level 5 applies until a caller sets another.
    CompressionLevel m_level = Normal;
    std::shared_ptr<ExtractionBound> m_extractionBound;
};

} // namespace Karvo

#endif // KARVO_ABSTRACTARCHIVE_H
