#include "updateoperations.h"

#include <common/privilegedfileaccess.h>

#include <QFileInfo>
#include <QTemporaryFile>

#include <QtCore/private/qabstractfileengine_p.h>

namespace ZvUpdater {

// As many links as the system follows in one path.
static constexpr int MaxLinkHops = 40;

QString backupFileName(const QString &path, QString *errorString)
{
    // A temporary file's own engine never reaches the privileged server.
    QString reason;
    const Karvo::PrivilegedFileAccess *access = Karvo::PrivilegedFileAccess::instance();
    if (access && access->isActive()) {
        const std::unique_ptr<QAbstractFileEngine> file = access->createFileBeside(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner, &reason);
        if (file) {
            file->close();
            file->remove();
            return file->fileName();
        }
    }
    QTemporaryFile file(path);
    if (file.open())
        return file.fileName();
    if (errorString)
        *errorString = reason.isEmpty() ? file.errorString() : reason;
    return QString();
}

QString linkedFile(const QString &path)
{
    QFileInfo info(path);
    for (int hops = 0; hops < MaxLinkHops && info.isSymLink(); ++hops)
        info.setFile(info.symLinkTarget());
    return info.filePath();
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
