#ifndef ZVUPDATER_PARSEXMLFILESTASK_H
#define ZVUPDATER_PARSEXMLFILESTASK_H

#include <metadata/abstracttask.h>

namespace ZvUpdater {

class UpdatesInfo;

// Reads one catalogue on a worker thread. The catalogue is not owned and
// must outlive the job.
class ParseXmlFilesTask : public Karvo::AbstractTask<void>
{
    Q_OBJECT

public:
    explicit ParseXmlFilesTask(UpdatesInfo *info);

    void doTask(QPromise<void> &promise) override;

private:
    UpdatesInfo *const m_info;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_PARSEXMLFILESTASK_H
