#include "fileutils.h"

#include "globals.h"

#include <QCoreApplication>
#include <QFile>

namespace Karvo {

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions)
{
    QFile file(fileName);
    return setDefaultFilePermissions(&file, permissions);
}

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions)
{
    if (!file->exists()) {
        qCWarning(lcInstallerInstallLog) << "Target" << file->fileName() << "does not exists.";
        return false;
    }
    const QFileDevice::Permissions wanted(permissions);
    if (file->permissions() == wanted || file->setPermissions(wanted))
        return true;

    qCWarning(lcInstallerInstallLog) << "Cannot set default permissions for target"
                                     << file->fileName() << ":" << file->errorString();
    return false;
}

QString humanReadableSize(const qint64 &size, int precision)
{
    static const QStringList units = {
        QCoreApplication::translate("Karvo", "bytes"),
        QCoreApplication::translate("Karvo", "KB"),
        QCoreApplication::translate("Karvo", "MB"),
        QCoreApplication::translate("Karvo", "GB"),
        QCoreApplication::translate("Karvo", "TB"),
        QCoreApplication::translate("Karvo", "PB"),
        QCoreApplication::translate("Karvo", "EB"),
        QCoreApplication::translate("Karvo", "ZB"),
        QCoreApplication::translate("Karvo", "YB")
    };

    double value = qAbs(double(size));
    int unit = 0;
    while (value >= 1024.0 && unit < units.size() - 1) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}

} // namespace Karvo
