/*
 * Writes an installer file into a temporary directory, provides a configuration and a package
 * catalogue as resources, and makes a core over them. The constructor does this in a fixed order:
 * resources, payload files, the installer with its appended binary content, and last the core. A
 * test then takes a CreateLocalRepository step from operation(), bound to that core, and compares
 * what it makes under repository() with the payload from data(). isValid() tells whether the
 * configuration and the temporary directory came up.
 */
#ifndef OFFLINEINSTALLER_H
#define OFFLINEINSTALLER_H

#include "binaryfixture.h"
#include "operationsfixture.h"

#include <common/resourcecollectionmanager.h>

#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Names and versions go in without XML escaping, so they must not hold characters such as an
// ampersand. An empty list gives a catalogue with the application name alone.
inline QByteArray catalogue(const QList<QPair<QString, QString>> &packages)
{
    QByteArray xml("<Updates>\n<ApplicationName>Product</ApplicationName>\n");
    for (const auto &package : packages) {
        xml += "<PackageUpdate><Name>" + package.first.toUtf8() + "</Name>";
        // A null version leaves the element out, while an empty one that is not null still writes
        // an empty Version element.
        if (!package.second.isNull())
            xml += "<Version>" + package.second.toUtf8() + "</Version>";
        xml += "</PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

// A is listed twice, as 1.0 and then 2.0, and B has a null version: a duplicate name and a missing
// version in one catalogue.
inline const QByteArray defaultCatalogue = catalogue({ { QStringLiteral("A"), QStringLiteral("1.0") },
    { QStringLiteral("B"), QString() }, { QStringLiteral("A"), QStringLiteral("2.0") } });

// An installer file, leading bytes and a binary content whose only package
// collection is "A", with the meta resources under ":/metadata/" (and any
// further ones) and a core over them, made by createCore once they are there.
class OfflineInstaller
{
public:
    using CoreFactory = std::function<std::unique_ptr<Karvo::PackageManagerCore>()>;

    static std::unique_ptr<Karvo::PackageManagerCore> installerCore()
    {
        return KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
    }

    explicit OfflineInstaller(const QByteArray &updates = defaultCatalogue, bool offlineOnly = true,
                              const CoreFactory &createCore = installerCore,
                              const QMap<QString, QByteArray> &moreMetadata = {})
        : m_config(KarvoTest::installerConfig(), metaResources(updates, offlineOnly, moreMetadata))
    {
        // The map sorts by name, so 1.0data.7z enters the collection before extra.dat, whatever
        // the order of these inserts.
        m_data.insert(QStringLiteral("1.0data.7z"), KarvoTest::patternBytes(70000, 1));
        m_data.insert(QStringLiteral("extra.dat"), KarvoTest::patternBytes(10, 2));

        Karvo::ResourceCollection collection(QByteArrayLiteral("A"));
        for (auto it = m_data.cbegin(); it != m_data.cend(); ++it) {
            const QString path = KarvoTest::writeFixture(m_dir.filePath(QStringLiteral("payload/") + it.key()), it.value());
            collection.appendResource(QSharedPointer<Karvo::Resource>::create(path, it.key().toUtf8()));
        }
        Karvo::ResourceCollectionManager manager;
        manager.insertCollection(collection);

        // The file starts with 3000 pattern bytes and Append keeps them, so the binary content
        // begins at offset 3000 and not at 0.
        QFile out(KarvoTest::writeFixture(installerPath(), KarvoTest::patternBytes(3000, 7)));
        if (!out.open(QIODevice::Append))
            qFatal("cannot append to the installer fixture");
        Karvo::BinaryContent::writeBinaryContent(&out, {}, manager, Karvo::BinaryContent::InstallerMarker,
            Karvo::BinaryContent::BinaryContentCookie);
        // Closing flushes what is still buffered, so the installer is complete on disk before the
        // factory makes the core.
        out.close();
        m_core = createCore();
        // Makes the parent of repository() but not that folder, which is left to the operation.
        QDir().mkpath(path(QStringLiteral("target")));
    }

    bool isValid() const { return m_config.isValid() && m_dir.isValid(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString installerPath() const { return path(QStringLiteral("installer")); }
    QString repository() const { return path(QStringLiteral("target/repository")); }
    Karvo::PackageManagerCore *core() const { return m_core.get(); }
    QMap<QString, QByteArray> data() const { return m_data; }

    // The core is handed over as a raw pointer and stays owned by this object, so keep the
    // installer alive as long as the operation.
    std::unique_ptr<ZvUpdater::UpdateOperation> operation(const QString &repository) const
    {
        return KarvoTest::createOperation(QStringLiteral("CreateLocalRepository"), { installerPath(), repository }, core());
    }

    std::unique_ptr<ZvUpdater::UpdateOperation> operation() const
    {
        return operation(repository());
    }

private:
    static QMap<QString, QByteArray> metaResources(const QByteArray &updates, bool offlineOnly,
                                                   const QMap<QString, QByteArray> &moreMetadata)
    {
        QMap<QString, QByteArray> files = moreMetadata;
        // Inserting a map replaces equal keys, so these entries win over a caller's with the same
        // path. With offlineOnly false, a caller's own config-internal.ini stays as given.
        files.insert({
            { QStringLiteral(":/metadata/Updates.xml"), updates },
            { QStringLiteral(":/metadata/A/package.xml"), "<Package/>" },
            { QStringLiteral(":/metadata/A/sub/x"), "x" },
            { QStringLiteral(":/metadata/B/script.qs"), "script" },
            { QStringLiteral(":/metadata/x.qrc"), "<RCC/>" }
        });
        if (offlineOnly)
            files.insert(QStringLiteral(":/metadata/config/config-internal.ini"), "[General]\nofflineOnly=true\n");
        return files;
    }

    // Members are destroyed in reverse order, so the core goes first, while the configuration and
    // the files are still there.
    QTemporaryDir m_dir;
    KarvoTest::EmbeddedConfig m_config;
    QMap<QString, QByteArray> m_data;
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

#endif // OFFLINEINSTALLER_H
