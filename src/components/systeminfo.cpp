/*
 * Answers questions about the running system and the build by passing them on to QSysInfo, with no
 * state of its own.
 */
#include "systeminfo.h"

#include <QSysInfo>

namespace Karvo {

SystemInfo::SystemInfo(QObject *parent)
    : QObject(parent)
{
}

QString SystemInfo::currentCpuArchitecture() const
{
    return QSysInfo::currentCpuArchitecture();
}

QString SystemInfo::buildCpuArchitecture() const
{
    // Can differ from the current architecture: a 32-bit x86 build on a 64-bit system gives "i386"
    // here and "x86_64" there.
    return QSysInfo::buildCpuArchitecture();
}

QString SystemInfo::kernelType() const
{
    return QSysInfo::kernelType();
}

QString SystemInfo::kernelVersion() const
{
    return QSysInfo::kernelVersion();
}

QString SystemInfo::productType() const
{
    return QSysInfo::productType();
}

QString SystemInfo::productVersion() const
{
    return QSysInfo::productVersion();
}

QString SystemInfo::prettyProductName() const
{
    return QSysInfo::prettyProductName();
}

} // namespace Karvo
