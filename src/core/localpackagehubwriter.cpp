#include "localpackagehubwriter.h"

#include <updater/localpackagehub.h>

namespace Karvo {

LocalPackageHubWriter::LocalPackageHubWriter(std::shared_ptr<ZvUpdater::LocalPackageHub> record,
        QObject *parent)
    : QObject(parent)
    , m_record(std::move(record))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LocalPackageHubWriter::writeNow);
}

// After a change: the record is written at once when its last write is an
// interval old, else when the interval is over. False when a write at once
// failed; a failed write on time leaves the next change to write at once.
bool LocalPackageHubWriter::writeSoon()
{
    if (!m_lastWrite.isValid() || m_lastWrite.hasExpired(Interval))
        return writeNow();
    if (!m_timer.isActive())
        m_timer.start(int(Interval - m_lastWrite.elapsed()));
    return true;
}

bool LocalPackageHubWriter::writeNow()
{
    m_timer.stop();
    if (!m_record->writeToDisk())
        return false;
    m_lastWrite.start();
    return true;
}

} // namespace Karvo
