#include "globals.h"

namespace Karvo {

const QLoggingCategory &lcInstallerInstallLog()
{
    static const QLoggingCategory category("qvr.installer.installlog", QtDebugMsg);
    return category;
}

const QLoggingCategory &lcServer()
{
    static const QLoggingCategory category("qvr.server", QtDebugMsg);
    return category;
}

const QLoggingCategory &lcProgressIndicator()
{
    static const QLoggingCategory category("qvr.progress.indicator", QtDebugMsg);
    return category;
}

const QLoggingCategory &lcDeveloperBuild()
{
    static const QLoggingCategory category("qvr.developer.build", QtDebugMsg);
    return category;
}

QStringList loggingCategories()
{
    static const QStringList categories = {
        QLatin1String("qvr.installer.installlog"),
        QLatin1String("qvr.server"),
        QLatin1String("qvr.developer.build"),
        QLatin1String("js")
    };
    return categories;
}

} // namespace Karvo
