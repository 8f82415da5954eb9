#include "updateoperations.h"

#include <common/privilegedfileaccess.h>

#include <QFileInfo>
#include <QTemporaryFile>

#include <QtCore/private/qabstractfileengine_p.h>

namespace ZvUpdater {

QString backupFileName(const QString &path)
{
    // A temporary file's own engine never reaches the privileged server.
    const Karvo::PrivilegedFileAccess *access = Karvo::PrivilegedFileAccess::instance();
    if (access && access->isActive()) {
        QString error;
        const std::unique_ptr<QAbstractFileEngine> file = access->createFileBeside(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error);
        if (file) {
            file->close();
            file->remove();
            return file->fileName();
        }
    }
    QTemporaryFile file(path);
    file.open();
    return file.fileName();
}

bool isReplaceable(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.isFile() || !info.exists();
}

QDomDocument withoutValue(QDomDocument doc, const QString &name)
{
    QDomElement values = doc.documentElement().firstChildElement(QStringLiteral("values"));
    for (QDomElement element = values.firstChildElement(QStringLiteral("value")); !element.isNull();
            element = element.nextSiblingElement(QStringLiteral("value"))) {
        if (element.attribute(QStringLiteral("name")) == name) {
            values.removeChild(element);
            break;
        }
    }
    return doc;
}

} // namespace ZvUpdater
