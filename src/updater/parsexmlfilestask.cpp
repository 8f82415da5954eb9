/*
 * Parses the catalogue unless the job is already cancelled; parseFile() is not given the promise.
 */
#include "parsexmlfilestask.h"

#include "updatesinfo.h"

namespace ZvUpdater {

ParseXmlFilesTask::ParseXmlFilesTask(UpdatesInfo *info)
    : m_info(info)
{
}

void ParseXmlFilesTask::doTask(QPromise<void> &promise)
{
    if (!promise.isCanceled())
        m_info->parseFile();
}

} // namespace ZvUpdater
