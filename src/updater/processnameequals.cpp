/*
 * Tests a process name against a wanted one, case-sensitively.
 */
#include "processnameequals.h"

#include "processinfo.h"

#include <QFileInfo>

ProcessnameEquals::ProcessnameEquals(const QString &name)
    : m_name(name)
{
}

bool ProcessnameEquals::operator()(const ZvUpdater::ProcessInfo &process) const
{
    if (process.name == m_name)
        return true;
    // For "/opt/app.bin" both "app.bin" and "app" match: baseName() stops at the first dot.
    const QFileInfo info(process.name);
    return info.fileName() == m_name || info.baseName() == m_name;
}
