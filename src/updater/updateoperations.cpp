#include "updateoperations.h"

#include <common/confineddirectory.h>

#include <QFileInfo>

namespace ZvUpdater {

QString backupFileName(const QString &path, QString *errorString)
{
    QString reason;
    QString name;
    QFile file;
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = Karvo::ConfinedDirectory::forPath(path);
    if (directory->openFileBeside(&file, path, &name, &reason)) {
        file.close();
        directory->removeFile(name, &reason);
        return name;
    }
    if (errorString)
        *errorString = reason;
    return QString();
}

QString linkedFile(const QString &path, QString *errorString)
{
    QString reason;
    const QString linked = Karvo::ConfinedDirectory::forPath(path)->linkedPath(path, &reason);
    if (errorString)
        *errorString = reason;
    return linked;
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
