#include "metadatajob.h"

#include "joberror.h"
#include "metadata.h"

#include <QDomElement>
#include <QDomNodeList>

namespace Karvo {

MetadataJob::MetadataJob(QObject *parent)
    : Job(parent)
{
    setCapabilities(Cancelable);
}

MetadataJob::~MetadataJob()
{
    reset();
}

PackageManagerCore *MetadataJob::core() const
{
    return m_core;
}

void MetadataJob::setCore(PackageManagerCore *core)
{
    m_core = core;
}

DownloadType MetadataJob::downloadType() const
{
    return m_downloadType;
}

void MetadataJob::setDownloadType(DownloadType type)
{
    m_downloadType = type;
}

void MetadataJob::doStart()
{
    setError(JobError::NoError);
    setErrorString(QString());
    setTotalAmount(100);
    if (!m_core) {
        emitFinishedWithError(JobError::Canceled, tr("Missing package manager core engine."));
        return;
    }
    emitFinishedWithError(JobError::DownloadFailed,
        tr("Fetching repository metadata is not available in this build."));
}

void MetadataJob::doCancel()
{
    reset();
    emitFinishedWithError(JobError::Canceled, tr("Metadata download canceled."));
}

// Back to the idle state between runs.
void MetadataJob::reset()
{
    setError(JobError::NoError);
    setErrorString(QString());
    setCapabilities(Cancelable);
}

// Reads one "PackageUpdate" entry; true when it names meta files. A later
// element of the same name overrides an earlier one.
bool MetadataJob::parsePackageUpdate(const QDomNodeList &children, QString &packageName,
                                     QString &packageVersion, QString &packageHash,
                                     bool online, bool testCheckSum)
{
    bool hasMetaData = false;
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        if (element.isNull())
            continue;

        const QString tag = element.tagName();
        if (tag == QLatin1String("Name"))
            packageName = element.text();
        else if (tag == QLatin1String("Version"))
            packageVersion = online ? element.text() : QString();
        else if (tag == QLatin1String("SHA1") && testCheckSum)
            packageHash = element.text();
        else if (scMetaElements.contains(tag))
            hasMetaData = true;
    }
    return hasMetaData;
}

} // namespace Karvo
