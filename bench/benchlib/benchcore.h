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

} // namespace KarvoBench

#endif // BENCHCORE_H
