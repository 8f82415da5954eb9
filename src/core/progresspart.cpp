/*
 * Passes its parent along with each fraction, so the coordinator knows the reporting part without
 * calling sender().
 */
#include "progresspart.h"

#include "progresscoordinator.h"

namespace Karvo {

ProgressPart::ProgressPart(QObject *part, ProgressCoordinator *coordinator)
    : QObject(part)
    , m_coordinator(coordinator)
{}

void ProgressPart::progressChanged(double fraction)
{
    m_coordinator->partProgressChanged(parent(), fraction);
}

} // namespace Karvo
