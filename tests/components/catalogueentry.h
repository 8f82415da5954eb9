#ifndef CATALOGUEENTRY_H
#define CATALOGUEENTRY_H

#include <common/packagesource.h>
#include <updater/update.h>
#include <updater/updatesinfo.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Reads one "PackageUpdate" entry, released on 2024-01-01, through the
// catalogue reader from an "Updates.xml" written into dir.
inline std::optional<ZvUpdater::Update> catalogueEntry(const QTemporaryDir &dir, const QByteArray &children)
{
    QFile file(dir.filePath(QStringLiteral("Updates.xml")));
    const QByteArray xml = "<Updates>\n <ApplicationName>{AnyApplication}</ApplicationName>\n"
                           " <ApplicationVersion>1.0.0</ApplicationVersion>\n <PackageUpdate>\n"
                           "  <ReleaseDate>2024-01-01</ReleaseDate>\n"
        + children + " </PackageUpdate>\n</Updates>\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        return std::nullopt;
    file.close();

    ZvUpdater::UpdatesInfo info(false);
    info.setFileName(file.fileName());
    info.parseFile();
    if (!info.isValid() || info.updateInfoCount() != 1) {
        qWarning() << info.errorString();
        return std::nullopt;
    }
    return ZvUpdater::Update(Karvo::PackageSource{ QUrl::fromLocalFile(dir.path()), 0, false },
        info.updateInfo(0));
}

#endif // CATALOGUEENTRY_H
