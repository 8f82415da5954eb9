/*
 * Checks how a path is resolved to the volume that holds it, working from fixed input towards the
 * live system. Mount table text is first parsed into a list, then lookups run against hand-built
 * lists inside a temporary directory, and finally against real tmpfs mounts. The lookups with an
 * explicit list depend only on the entries given, while those without one need the mounts to exist
 * already. Directories and mounts are scoped to each test function and released when it returns.
 */
#include "testregistry.h"

#include <updater/sysinfo.h>
#include <updater/sysinfo_p.h>
#include <updater/volumeinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/mount.h>

namespace {

// Sets only the two fields these tests rely on: lookup picks an entry by mount path, and equality
// compares descriptors.
ZvUpdater::VolumeInfo volume(const QString &mountPath, const QString &descriptor)
{
    ZvUpdater::VolumeInfo info;
    info.setMountPath(mountPath);
    info.setVolumeDescriptor(descriptor);
    return info;
}

// A tmpfs mounted for the test's lifetime.
class TmpfsMount
{
public:
    // A failed mount is only recorded, so callers must check isMounted() before using the path.
    explicit TmpfsMount(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        QDir().mkpath(path);
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=1m") == 0;
        // Read directly after mount(), before another call can overwrite errno. The value has
        // meaning only when the mount failed.
        m_error = errno;
    }
    // The lazy detach succeeds even if something still uses the mount, so the surrounding
    // temporary directory can be removed afterwards.
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    int error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace

class TstVolumeInfo : public QObject
{
    Q_OBJECT

private slots:
    void mountInfo()
    {
        // Seven lines yield four volumes: one mount is hidden by a later one, one line is no mount
        // entry and one ends at the separator. The number of optional fields before the lone dash
        // varies, from none to "shared:1 master:2", so the type and source must be located from
        // the dash.
        const QByteArray table =
            "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
            "45 27 0:40 / /mnt/my\\040disk rw,relatime shared:1 master:2 - tmpfs tmpfs rw,size=1024k\n"
            "46 27 0:41 / /mnt/other rw,relatime - tmpfs tmpfs rw\n"
            "47 27 0:42 /sub /mnt/tab\\011and\\134slash rw - ext4 /dev/sdb\\0401 rw\n"
            "48 27 0:43 / /mnt/other rw,relatime - nfs server:/export rw\n"
            "not a mount line\n"
            "49 27 0:44 / /mnt/truncated rw -\n";

        const QList<ZvUpdater::VolumeInfo> volumes = ZvUpdater::Internal::volumesFromMountInfo(table);
        QCOMPARE(volumes.size(), 4);
        QCOMPARE(volumes.at(0).mountPath(), QStringLiteral("/"));
        QCOMPARE(volumes.at(0).fileSystemType(), QStringLiteral("ext4"));
        QCOMPARE(volumes.at(0).volumeDescriptor(), QStringLiteral("/dev/vda (254:0)"));
        // The table holds no size for this entry, so the value comes from the file system really
        // mounted at "/".
        QVERIFY(volumes.at(0).size() > 0);
        QCOMPARE(volumes.at(1).mountPath(), QStringLiteral("/mnt/my disk"));
        QCOMPARE(volumes.at(1).fileSystemType(), QStringLiteral("tmpfs"));
        QCOMPARE(volumes.at(2).mountPath(), QStringLiteral("/mnt/tab\tand\\slash"));
        // An escape takes exactly three octal digits: \0401 is a blank followed by "1".
        QCOMPARE(volumes.at(2).volumeDescriptor(), QStringLiteral("/dev/sdb 1 (0:42)"));
        // The later mount at /mnt/other hides the earlier one.
        QCOMPARE(volumes.at(3).mountPath(), QStringLiteral("/mnt/other"));
        // The surviving entry keeps its own position, after /mnt/tab, instead of taking the hidden
        // one's place.
        QCOMPARE(volumes.at(3).fileSystemType(), QStringLiteral("nfs"));
        QCOMPARE(volumes.at(3).volumeDescriptor(), QStringLiteral("server:/export (0:43)"));
    }

    void fromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mountPath");

        QTest::newRow("inside a volume") << QStringLiteral("data/file") << QStringLiteral("data");
        QTest::newRow("the mount directory") << QStringLiteral("data") << QStringLiteral("data");
        QTest::newRow("deep, not existing") << QStringLiteral("data/a/b/c/d") << QStringLiteral("data");
        // "database" starts with "data", so a plain text prefix match would wrongly choose the
        // data volume.
        QTest::newRow("same text, other directory") << QStringLiteral("database/x") << QStringLiteral("/");
        // The link points to data/sub, so this resolves to data/sub/new/dir although new/dir does
        // not exist.
        QTest::newRow("through a link") << QStringLiteral("link/new/dir") << QStringLiteral("data");
        QTest::newRow("unclean path") << QStringLiteral("database/../data/./x") << QStringLiteral("data");
        QTest::newRow("elsewhere") << QStringLiteral("plain") << QStringLiteral("/");
    }

    // Volumes of an injected list, mounted in a fixture directory.
    void fromPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, mountPath);

        QTemporaryDir dir;
        // Lookup resolves links, so the listed mount paths must be canonical too, or a temporary
        // directory reached through a link would never match.
        const QDir root(QFileInfo(dir.path()).canonicalFilePath());
        QVERIFY(root.mkpath(QStringLiteral("data/sub")));
        QVERIFY(root.mkpath(QStringLiteral("database")));
        QVERIFY(root.mkpath(QStringLiteral("plain")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("data/sub")), root.filePath(QStringLiteral("link"))));

        const QString expected = mountPath == QLatin1String("/") ? mountPath : root.filePath(mountPath);
        const QList<ZvUpdater::VolumeInfo> volumes = {
            volume(QStringLiteral("/"), QStringLiteral("root")),
            volume(root.filePath(QStringLiteral("data")), QStringLiteral("data")),
        };
        QCOMPARE(ZvUpdater::VolumeInfo::fromPath(root.filePath(path), volumes).mountPath(), expected);
    }

    void fromPathEdgeCases()
    {
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QList<ZvUpdater::VolumeInfo> volumes = {
            volume(QStringLiteral("/"), QStringLiteral("root")),
            volume(root, QStringLiteral("fixture")),
        };

        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root));
        // Empty and relative paths resolve against the current directory. Both results are stored
        // first because a failing QCOMPARE returns at once and would skip restoring it.
        const QString fromEmpty = ZvUpdater::VolumeInfo::fromPath(QString(), volumes).mountPath();
        const QString fromRelative = ZvUpdater::VolumeInfo::fromPath(QStringLiteral("new/dir"), volumes).mountPath();
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(fromEmpty, root);
        QCOMPARE(fromRelative, root);

        const ZvUpdater::VolumeInfo none = ZvUpdater::VolumeInfo::fromPath(root, {});
        QVERIFY(none.mountPath().isEmpty());
        QCOMPARE(none.size(), quint64(0));
        QCOMPARE(none.availableSize(), quint64(0));
        QVERIFY(none == ZvUpdater::VolumeInfo());

        QVERIFY(volume(QStringLiteral("/a"), QStringLiteral("same")) == volume(QStringLiteral("/b"), QStringLiteral("same")));
        QVERIFY(!(volume(QStringLiteral("/a"), QStringLiteral("one")) == volume(QStringLiteral("/a"), QStringLiteral("two"))));
    }

    // Real mounts: two tmpfs volumes, one of them with a blank in its path.
    void mountedTmpfs()
    {
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString first = root + QLatin1String("/first volume");
        const QString second = root + QLatin1String("/second");
        // Declared after dir, so it is unmounted before the directory is deleted.
        TmpfsMount firstMount(first);
        if (!firstMount.isMounted())
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: %1").arg(qt_error_string(firstMount.error()))));
        TmpfsMount secondMount(second);
        QVERIFY(secondMount.isMounted());

        const ZvUpdater::VolumeInfo deep = ZvUpdater::VolumeInfo::fromPath(first + QLatin1String("/a/b/c/d"));
        QCOMPARE(deep.mountPath(), first);
        QCOMPARE(deep.fileSystemType(), QStringLiteral("tmpfs"));
        // The mount option size=1m gives 1024 * 1024 = 1048576 bytes.
        QCOMPARE(deep.size(), quint64(1024 * 1024));
        QVERIFY(deep.availableSize() > 0);

        const ZvUpdater::VolumeInfo other = ZvUpdater::VolumeInfo::fromPath(second);
        QCOMPARE(other.mountPath(), second);
        // Both mounts have the source name "tmpfs", so only the device number in the descriptor
        // tells them apart.
        QVERIFY(!(deep == other));
        QVERIFY(deep == ZvUpdater::VolumeInfo::fromPath(first));

        // "/first" is the mount path cut at its blank. It must fall through to whatever volume
        // holds root.
        QCOMPARE(ZvUpdater::VolumeInfo::fromPath(root + QLatin1String("/first")).mountPath(),
                 ZvUpdater::VolumeInfo::fromPath(root).mountPath());
    }
};

KARVO_TEST(TstVolumeInfo)
#include "tst_volumeinfo.moc"
