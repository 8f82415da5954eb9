#ifndef BENCHCORE_H
#define BENCHCORE_H

#include "benchutils.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <updater/updatesinfo.h>

#include <memory>

namespace KarvoBench {

// A command-line installer's core that installs into targetDir.
inline std::unique_ptr<Karvo::PackageManagerCore> createTargetCore(const QString &targetDir)
{
    return KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
        { { QStringLiteral("TargetDir"), targetDir } }, true);
}

// Writes generateCatalogue(count) as "Updates.xml" into dir and reads it
// back; no entries, with the error set, when either fails.
inline QList<ZvUpdater::UpdateInfo> readGeneratedCatalogue(const QString &dir, int count, QString *error)
{
    QFile file(QDir(dir).filePath(QStringLiteral("Updates.xml")));
    const QByteArray xml = generateCatalogue(count);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size()) {
        *error = QStringLiteral("Cannot write ") + file.fileName();
        return {};
    }
    file.close();
    ZvUpdater::UpdatesInfo info(false);
    info.setFileName(file.fileName());
    info.parseFile();
    if (!info.isValid()) {
        *error = info.errorString();
        return {};
    }
    return info.updatesInfo();
}

// Writes generateCatalogue(count) as the "Updates.xml" of a local repository
// in dir, without scripts and meta archives, and without dependencies on
// packages it does not hold; every treeNameEvery-th package gets a tree
// name that moves its children (none when 0).
inline bool writePlainRepository(const QString &dir, int count, int treeNameEvery = 0)
{
    QByteArray xml;
    int index = -1;
    const QList<QByteArray> lines = generateCatalogue(count).split('\n');
    for (const QByteArray &line : lines) {
        if (line.contains("<Script>") || line.contains("<SHA1>"))
            continue;
        if (line.contains("<Name>"))
            ++index;
        if (line.contains("<Dependencies>") && index == 0)
            continue;
        xml += QByteArray(line).replace(", org.example.product.base", "") + '\n';
        if (line.contains("<Name>") && treeNameEvery > 0 && index % treeNameEvery == 0) {
            xml += "  <TreeName moveChildren=\"true\">moved.component" + QByteArray::number(index)
                + "</TreeName>\n";
        }
    }
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(QStringLiteral("Updates.xml")));
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

} // namespace KarvoBench

#endif // BENCHCORE_H
