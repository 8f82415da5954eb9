#ifndef KARVO_METADATAJOB_H
#define KARVO_METADATAJOB_H

#include <updater/job.h>

#include <QString>

QT_BEGIN_NAMESPACE
class QDomNodeList;
QT_END_NAMESPACE

namespace Karvo {

class PackageManagerCore;

enum class DownloadType {
    FetchAll = 0,
    FetchCompressed = 1
};

// Fetches the metadata of every enabled repository for the core.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    PackageManagerCore *core() const;
    void setCore(PackageManagerCore *core);

    DownloadType downloadType() const;
    void setDownloadType(DownloadType type);

    static bool parsePackageUpdate(const QDomNodeList &children, QString &packageName,
                                   QString &packageVersion, QString &packageHash,
                                   bool online, bool testCheckSum);

private slots:
    void doStart() override;
    void doCancel() override;

private:
    void reset();

    PackageManagerCore *m_core = nullptr;
    DownloadType m_downloadType = DownloadType::FetchAll;
};

} // namespace Karvo

#endif // KARVO_METADATAJOB_H
