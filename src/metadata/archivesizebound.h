#ifndef KARVO_ARCHIVESIZEBOUND_H
#define KARVO_ARCHIVESIZEBOUND_H

#include <QCoreApplication>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include <memory>

namespace Karvo {

class FileTaskItem;

// What the archives of one package may hold together: the size its catalogue
// announces, and a margin of 1 MiB and one hundredth of that size, or a fixed
// number of bytes when it announces none; or a fixed number of bytes for any
// other download. Shared by the downloads of its archives on any thread; each
// file counts with the size it was last given. A ".sha1" file has a small
// bound of its own.
class ArchiveSizeBound
{
    Q_DECLARE_TR_FUNCTIONS(ArchiveSizeBound)
    Q_DISABLE_COPY(ArchiveSizeBound)

public:
    // The archives of a package, whose refusals name it as component does
    // ("component ... from repository ..."); of unannouncedLimit bytes when
    // announced is 0 or less.
    ArchiveSizeBound(const QString &component, qint64 announced, qint64 unannouncedLimit);
    // A bound of limit bytes whose refusal reads refusal.
    ArchiveSizeBound(qint64 limit, const QString &refusal);

    // Records that the file an item's download writes holds size bytes, on
    // the bound the item carries; false, with errorString naming the file
    // requested and what the bound names, when the package's files together
    // then hold more than the bound allows, or a ".sha1" file more than a
    // checksum text. True for any other item without a bound.
    static bool fits(const FileTaskItem &item, const QString &file, qint64 size, QString *errorString);

private:
    bool setFileSize(const QString &file, qint64 size, const QString &archive, QString *errorString);

    QMutex m_mutex;
    QHash<QString, qint64> m_sizes;
    qint64 m_total = 0;
    const QString m_component;
    const qint64 m_announced;
    const qint64 m_limit;
    const QString m_refusal;
};

} // namespace Karvo

Q_DECLARE_METATYPE(std::shared_ptr<Karvo::ArchiveSizeBound>)

#endif // KARVO_ARCHIVESIZEBOUND_H
