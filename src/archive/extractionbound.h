#ifndef KARVO_EXTRACTIONBOUND_H
#define KARVO_EXTRACTIONBOUND_H

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <memory>

namespace Karvo {

// What the archives of one package may write together when they are
// extracted: the size its catalogue announces, and a margin of 64 MiB and one
// hundredth of that size; or a fixed number of bytes and of entries, as a part
// of a whole that bounds its parts together. Shared by the extractions on any
// thread; the privileged server keeps its own under the id the client gives
// it.
class ExtractionBound
{
    Q_DECLARE_TR_FUNCTIONS(ExtractionBound)
    Q_DISABLE_COPY(ExtractionBound)

public:
    // A bound with a new id.
    ExtractionBound(const QString &package, qint64 announced);
    // A bound of limit bytes with a new id, whose refusal reads refusal; with
    // an entry limit above 0, of that many entries too, refused with
    // entryRefusal.
    static std::shared_ptr<ExtractionBound> fixed(qint64 limit, const QString &refusal,
                                                  qint64 entryLimit = 0,
                                                  const QString &entryRefusal = QString());

    // The server's bound for id, made from package and announced on its first
    // use and kept while the process lives, so that extractions one after
    // another count together; null for an empty id or a size of 0 or less.
    static std::shared_ptr<ExtractionBound> shared(const QByteArray &id, const QString &package,
                                                   qint64 announced);

    QByteArray id() const;
    QString package() const;
    qint64 announced() const;

    // Counts bytes about to be written; false, with nothing counted and
    // errorString naming the package and both sizes (or the fixed bound's
    // refusal), when the package would then hold more than the bound allows.
    bool claim(qint64 bytes, QString *errorString);
    // Gives back what was claimed for bytes that are written again or removed.
    void release(qint64 bytes);
    // Counts the entries of an archive before it is extracted; false, with
    // nothing counted and errorString set, past the entry limit.
    bool claimEntries(qint64 entries, QString *errorString);

    // Counts every claim on whole too, whose refusal texts take name for
    // their %1.
    void setWhole(const std::shared_ptr<ExtractionBound> &whole, const QString &name);

private:
    ExtractionBound(const QByteArray &id, const QString &package, qint64 announced, qint64 limit,
                    const QString &refusal = QString(), qint64 entryLimit = 0,
                    const QString &entryRefusal = QString());

    bool claimHereAndOnWhole(bool (ExtractionBound::*claimOn)(qint64, QString *),
                             std::atomic<qint64> ExtractionBound::*counter, qint64 amount,
                             QString *errorString);
    bool claimOwn(qint64 bytes, QString *errorString);
    bool claimOwnEntries(qint64 entries, QString *errorString);

    const QByteArray m_id;
    const QString m_package;
    const qint64 m_announced;
    const qint64 m_limit;
    const QString m_refusal;
    const qint64 m_entryLimit;
    const QString m_entryRefusal;
    std::atomic<qint64> m_written { 0 };
    std::atomic<qint64> m_entries { 0 };
    std::shared_ptr<ExtractionBound> m_whole;
    QString m_name;
};

} // namespace Karvo

Q_DECLARE_METATYPE(std::shared_ptr<Karvo::ExtractionBound>)

#endif // KARVO_EXTRACTIONBOUND_H
