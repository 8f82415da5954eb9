/*
 * Sets up a core that keeps its target and cache below one temporary directory, so metadata tests
 * can run its job apart from each other. The constructor embeds the configuration, creates the
 * core and then redirects the cache; a test adjusts settings() or job() and calls run().
 */
#ifndef METADATAJOBFIXTURE_H
#define METADATAJOBFIXTURE_H

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <metadata/metadatajob.h>

#include <QTemporaryDir>

#include <memory>

namespace KarvoTest {

// A core with its cache in a temporary directory, and its metadata job.
class MetadataJobFixture
{
public:
    explicit MetadataJobFixture(qint64 marker = Karvo::BinaryContent::InstallerMarker,
                                bool commandLineInstance = false,
                                const QMap<QString, QByteArray> &files = {},
                                const QString &configElements = QString())
        : m_config(KarvoTest::installerConfig(configElements), files)
    {
        m_core = KarvoTest::createCore(marker, { { QStringLiteral("TargetDir"), targetDir() } },
                                       commandLineInstance);
        // The settings belong to the core, so the path can be set only once the core exists, and
        // it has to be in place before run().
        settings().setLocalCachePath(cacheDir());
    }

    QString targetDir() const { return m_dir.filePath(QStringLiteral("target")); }
    QString cacheDir() const { return m_dir.filePath(QStringLiteral("cache")); }
    Karvo::PackageManagerCore *core() const { return m_core.get(); }
    Karvo::PackageManagerCorePrivate *engine() const
    {
        return Karvo::PackageManagerCorePrivate::get(m_core.get());
    }
    // Reached through the core, so this and job() must not be used after destroyCore().
    Karvo::Settings &settings() const { return engine()->data.settings(); }
    Karvo::MetadataJob &job() const { return engine()->metadataJob; }

    void run(Karvo::DownloadType type = Karvo::DownloadType::FetchAll) const
    {
        job().setDownloadType(type);
        job().start();
        job().waitForFinished();
    }

    // The core and its job go; the folders stay.
    void destroyCore() { m_core.reset(); }

private:
    // Members are destroyed in reverse order: the core goes first, then the configuration, and the
    // directory is removed last.
    QTemporaryDir m_dir;
    KarvoTest::EmbeddedConfig m_config;
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

} // namespace KarvoTest

#endif // METADATAJOBFIXTURE_H
