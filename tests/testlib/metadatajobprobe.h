#ifndef METADATAJOBPROBE_H
#define METADATAJOBPROBE_H

#include <metadata/metadatajob.h>

// Reads the inner state of a metadata job and runs its catalogue parser,
// for tests and benchmarks.
class MetadataJobProbe
{
public:
    static int batchSize(const Karvo::MetadataJob &job) { return job.m_batchSize; }
    static QList<Karvo::FileTaskItem> metaArchiveItems(const Karvo::MetadataJob &job)
    {
        return job.m_metaArchiveItems;
    }
    static int newMetadataCount(const Karvo::MetadataJob &job)
    {
        return int(job.m_newMetadata.count());
    }
    static QStringList temporaryDirectories(const Karvo::MetadataJob &job)
    {
        return job.m_temporaryDirectories.paths();
    }
    static Karvo::MetadataJob::FetchResult parseUpdatesXml(Karvo::MetadataJob &job,
        const QList<Karvo::FileTaskResult> &results)
    {
        return job.parseUpdatesXml(results);
    }
};

#endif // METADATAJOBPROBE_H
