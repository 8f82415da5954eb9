#include "updateoperations.h"

#include <QFileInfo>
#include <QTemporaryFile>

namespace ZvUpdater {

QString backupFileName(const QString &path)
{
    QTemporaryFile file(path);
    file.open();
    return file.fileName();
}

bool pathExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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
