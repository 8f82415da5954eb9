#ifndef KARVO_GLOBALS_H
#define KARVO_GLOBALS_H

#include <QLoggingCategory>
#include <QStringList>

namespace Karvo {

const QLoggingCategory &lcInstallerInstallLog();
const QLoggingCategory &lcServer();
const QLoggingCategory &lcProgressIndicator();
const QLoggingCategory &lcDeveloperBuild();

QStringList loggingCategories();

} // namespace Karvo

#endif // KARVO_GLOBALS_H
