/*
 * Checks the verdict, message, signal and log output of the core's disk space check against
 * made-up volumes. A case first builds components whose sizes give the wanted installation and
 * temporary requirement, and confirms those sums. It then replaces the core's list of mounted
 * volumes with its own, so that the free space of the real machine plays no part, and runs the
 * check. Further cases cover sizes at the top of the qint64 range and a removal that gives space
 * back.
 */
#include "componentset.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/fileutils.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <updater/volumeinfo.h>

#include <QSignalSpy>
#include <QTest>

#include <limits>

using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using ZvUpdater::VolumeInfo;

// Where the target and the cache lie in a case.
enum class Volumes {
    // The list of mounted volumes is empty.
    None,
    Same, // one volume at the root holds both
    Separate, // the target directory is a volume of its own
    TargetOnly // no volume holds the cache
};
// QTest stores a data column by its meta type, so the enum is made known here before addColumn and
// QFETCH use it.
Q_DECLARE_METATYPE(Volumes)

static VolumeInfo volume(const QString &mountPath, const QString &descriptor, quint64 total,
    quint64 available)
{
    // Sizes are in bytes. Nothing here compares them, so a case has to keep the available size
    // within the total itself.
    VolumeInfo info;
    info.setMountPath(mountPath);
    info.setVolumeDescriptor(descriptor);
    info.setSize(total);
    info.setAvailableSize(available);
    return info;
}

// The three texts that begin with "Not enough" go with a failed check. In them %1 is the space
// available and %2 the space needed, and the sizes column must list the values in that order.
static const QString scTempAndInstall = QStringLiteral("Not enough disk space to store temporary "
    "files and the installation. %1 are available, while the minimum required is %2.");
static const QString scComponents = QStringLiteral("Not enough disk space to store all selected "
    "components! %1 are available, while the minimum required is %2.");
static const QString scTemporary = QStringLiteral("Not enough disk space to store temporary files! "
    "%1 are available, while the minimum required is %2. You may select another location for the "
    "temporary files by modifying the local cache path from the installer settings.");
// This text and the next two go with a check that succeeds: the low space ones warn but do not
// stop the installation. Their single %1 is the installation size, without the temporary files.
static const QString scOnePercent = QStringLiteral("The volume you selected for installation seems "
    "to have sufficient space for installation, but there will be less than 1% of the volume's "
    "space available afterwards. Installation will use %1 of disk space.");
static const QString scHundredMegabytes = QStringLiteral("The volume you selected for installation "
    "seems to have sufficient space for installation, but there will be less than 100 MB available "
    "afterwards. Installation will use %1 of disk space.");
static const QString scWillUse = QStringLiteral("Installation will use %1 of disk space.");

// The data rows sit on both sides of a limit, often one byte apart, so a changed comparison
// operator in the check makes a row fail.
class tst_AvailableSpace : public QObject
{
    Q_OBJECT

private slots:
    void checkAvailableSpace_data()
    {
        QTest::addColumn<qint64>("required");
        QTest::addColumn<qint64>("temporary");
        QTest::addColumn<Volumes>("volumes");
        QTest::addColumn<qint64>("targetTotal");
        QTest::addColumn<qint64>("targetFree");
        // Used for the root volume in the Separate case; the other layouts ignore it and their
        // rows pass 0.
        QTest::addColumn<qint64>("cacheFree");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("message"); // "-": empty
        QTest::addColumn<QList<qint64>>("sizes"); // fill the message's %1 and %2
        // The expected SpaceInfo value of the signal as a plain int, which the test compares after
        // a cast.
        QTest::addColumn<int>("spaceInfo");

        // Decimal units: gb / 2 is 500,000,000 bytes and gb / 20 is 50,000,000.
        const qint64 gb = 1000000000;
        const qint64 limit = 53687091200;
        // Needed are 1,000,000,000 + 500,000,000 bytes and exactly that is free. On a shared
        // volume equality fails; the next row shows that one more byte is enough.
        QTest::newRow("one volume, exactly R + T free")
            << gb << gb / 2 << Volumes::Same << 4 * gb << gb + gb / 2 << qint64(0) << true
            << false << scTempAndInstall << QList<qint64>{ gb + gb / 2, gb + gb / 2 } << 1;
        // After installation 500,000,001 bytes remain, which is above both 1% of the volume
        // (40,000,000) and 100 MB, so no warning is added.
        QTest::newRow("one volume, one byte more")
            << gb << gb / 2 << Volumes::Same << 4 * gb << gb + gb / 2 + 1 << qint64(0) << true
            << true << scWillUse << QList<qint64>{ gb } << 0;
        QTest::newRow("target short by one byte")
            << gb << qint64(0) << Volumes::Separate << 4 * gb << gb - 1 << gb << true
            << false << scComponents << QList<qint64>{ gb - 1, gb } << 1;
        // The target has twice the space it needs, so the failure comes from the cache volume
        // alone.
        QTest::newRow("cache short by one byte")
            << gb << gb / 2 << Volumes::Separate << 4 * gb << 2 * gb << gb / 2 - 1 << true
            << false << scTemporary << QList<qint64>{ gb / 2 - 1, gb / 2 } << 1;
        // Unlike on a shared volume, equality passes here on both volumes. The target ends up with
        // 0 bytes free, hence the 1% warning.
        QTest::newRow("separate volumes, each exactly enough")
            << gb << gb / 2 << Volumes::Separate << 4 * gb << gb << gb / 2 << true
            << true << scOnePercent << QList<qint64>{ gb } << 0;
        // 50,000,000 bytes remain. That is below 1% of the volume (1,000,000,000) and below 100 MB
        // as well, so both warnings would apply and the order of the two tests decides.
        QTest::newRow("1 % warning wins over 100 MB")
            << gb << qint64(0) << Volumes::Same << 100 * gb << gb + gb / 20 << qint64(0) << true
            << true << scOnePercent << QList<qint64>{ gb } << 0;
        // The same 50,000,000 bytes remain, but 1% of this smaller volume is 40,000,000, so just
        // the 100 MB rule applies.
        QTest::newRow("100 MB warning")
            << gb << qint64(0) << Volumes::Same << 4 * gb << gb + gb / 20 << qint64(0) << true
            << true << scHundredMegabytes << QList<qint64>{ gb } << 0;
        // The signal's value changes to 3 when the requirement reaches the limit itself; one byte
        // less, in the next row, gives 0. The huge volume keeps the low space warnings out of both
        // rows.
        QTest::newRow("at the recommendation")
            << limit << qint64(0) << Volumes::Same << 100 * limit << 99 * limit << qint64(0) << true
            << true << scWillUse << QList<qint64>{ limit } << 3;
        QTest::newRow("below the recommendation")
            << limit - 1 << qint64(0) << Volumes::Same << 100 * limit << 99 * limit << qint64(0)
            << true << true << scWillUse << QList<qint64>{ limit - 1 } << 0;
        // Zero needed and zero free must pass, although equality fails on a shared volume in the
        // first row. There is no low space warning either.
        QTest::newRow("nothing required on a full volume")
            << qint64(0) << qint64(0) << Volumes::Same << 4 * gb << qint64(0) << qint64(0) << true
            << true << scWillUse << QList<qint64>{ 0 } << 0;
        // Without a volume there is nothing to compare with, so the check succeeds with an empty
        // message.
        QTest::newRow("no volume")
            << gb << gb << Volumes::None << qint64(0) << qint64(0) << qint64(0) << true
            << true << "-" << QList<qint64>() << 0;
        // The temporary files cannot be checked, and that alone must not fail the run; the target
        // is still judged.
        QTest::newRow("no volume for the cache")
            << gb << gb / 2 << Volumes::TargetOnly << 4 * gb << 2 * gb << qint64(0) << true
            << true << scWillUse << QList<qint64>{ gb } << 0;
        // No byte is free, yet the result is true. The message and the signal still report the
        // required size, so switching the check off does not silence them.
        QTest::newRow("check off")
            << limit << gb << Volumes::Same << 4 * gb << qint64(0) << qint64(0) << false
            << true << scWillUse << QList<qint64>{ limit } << 3;
    }

    void checkAvailableSpace()
    {
        QFETCH(qint64, required);
        QFETCH(qint64, temporary);
        QFETCH(Volumes, volumes);
        QFETCH(qint64, targetTotal);
        QFETCH(qint64, targetFree);
        QFETCH(qint64, cacheFree);
        QFETCH(bool, check);
        QFETCH(bool, result);
        QFETCH(QString, message);
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, spaceInfo);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->disableWriteMaintenanceTool();
        // A supplies the installation size and B the temporary size, so the two requirements can
        // be set independently.
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("A checked UncompressedSize=%1; "
            "B checked CompressedSize=%2").arg(required).arg(temporary));
        set["B"]->setRepositoryUrl(QUrl(QStringLiteral("https://example.org/repository")));
        QVERIFY(core->calculateComponentsToInstall());
        // Confirming the sums first separates a wrong size calculation from a wrong space check.
        QCOMPARE(core->requiredDiskSpace(), required);
        QCOMPARE(core->requiredTemporaryDiskSpace(), quint64(temporary));

        QList<VolumeInfo> mounted;
        if (volumes == Volumes::Same) {
            mounted.append(volume(QStringLiteral("/"), QStringLiteral("root"), targetTotal, targetFree));
        } else if (volumes != Volumes::None) {
            // Leaving out the root volume in the TargetOnly case means that no mounted path
            // contains the cache.
            if (volumes == Volumes::Separate)
                mounted.append(volume(QStringLiteral("/"), QStringLiteral("root"), 4 * targetTotal, cacheFree));
            mounted.append(volume(fixture.targetDir(), QStringLiteral("target"), targetTotal, targetFree));
        }
        // The function holds its own copy of the list, so it does not depend on the local
        // variable. It has to be in place before the check runs.
        PackageManagerCorePrivate::get(core)->mountedVolumes = [mounted] { return mounted; };
        core->setCheckAvailableSpace(check);

        // Both observers are set up right before the check, after the components were calculated,
        // so that the signal count and the log belong to the check.
        QSignalSpy spy(core, &PackageManagerCore::availableSpaceChanged);
        KarvoTest::LogCapture capture;
        QCOMPARE(core->checkAvailableSpace(), result);
        QString expected = message == QLatin1String("-") ? QString() : message;
        // arg() fills the lowest numbered marker left, so the first size goes to %1 and the second
        // to %2.
        for (qint64 size : std::as_const(sizes))
            expected = expected.arg(Karvo::humanReadableSize(size));
        QCOMPARE(core->availableSpaceMessage(), expected);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(int(spy.first().first().value<PackageManagerCore::SpaceInfo>()), spaceInfo);
        const QStringList debug = capture.texts(QtDebugMsg);
        const bool noVolumeLine = std::any_of(debug.cbegin(), debug.cend(), [](const QString &line) {
            return line.startsWith(QLatin1String("Cannot determine available space on device."));
        });
        // The log line must appear when nothing is mounted and must be absent in the other
        // layouts, including the one that lacks just the cache volume.
        QCOMPARE(noVolumeLine, volumes == Volumes::None);
    }

    // Catalogue sizes up to the largest qint64 add up to that limit instead
    // of wrapping, so the run lacks space like any run that is too large.
    void sizesAtTheLimit_data()
    {
        QTest::addColumn<QString>("components"); // B comes from an online repository
        QTest::addColumn<Volumes>("volumes");
        QTest::addColumn<qint64>("required");
        QTest::addColumn<qint64>("temporary");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("available");

        const qint64 limit = std::numeric_limits<qint64>::max();
        const qint64 free = 1000000000;
        // The limit plus 1000 would wrap to a negative number, which would look like freed space
        // and pass.
        QTest::newRow("installed sizes") << QStringLiteral("A checked UncompressedSize=%1; "
            "B checked UncompressedSize=1000").arg(limit) << Volumes::Separate << limit << qint64(0)
            << scComponents << free;
        // Two sums reach the limit here: the installed sizes, and then that total plus the 1000
        // bytes of downloads.
        QTest::newRow("installation and downloads on one volume") << QStringLiteral("A checked "
            "UncompressedSize=%1; B checked UncompressedSize=1000 CompressedSize=1000").arg(limit) << Volumes::Same << limit
            << qint64(1000) << scTempAndInstall << free;
        // arg() replaces both occurrences of %1, so A and B each have the largest size. Nothing is
        // to be installed, so the target passes and the cache volume fails.
        QTest::newRow("downloads") << QStringLiteral("A checked CompressedSize=%1; "
            "B checked CompressedSize=%1").arg(limit) << Volumes::Separate << qint64(0) << limit
            << scTemporary << free / 2;
    }

    void sizesAtTheLimit()
    {
        QFETCH(QString, components);
        QFETCH(Volumes, volumes);
        QFETCH(qint64, required);
        QFETCH(qint64, temporary);
        QFETCH(QString, message);
        QFETCH(qint64, available);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->disableWriteMaintenanceTool();
        const KarvoTest::ComponentSet set(fixture, components);
        // A needs a repository as well, because the downloads row counts its compressed size too.
        set["A"]->setRepositoryUrl(QUrl(QStringLiteral("https://example.org/repository")));
        set["B"]->setRepositoryUrl(QUrl(QStringLiteral("https://example.org/repository")));
        QVERIFY(core->calculateComponentsToInstall());
        QCOMPARE(core->requiredDiskSpace(), required);
        QCOMPARE(core->requiredTemporaryDiskSpace(), quint64(temporary));

        const qint64 free = 1000000000;
        // The root volume has 500,000,000 bytes free for the cache. When it also holds the target,
        // it is raised to 1,000,000,000, the figure that row expects in its message.
        QList<VolumeInfo> mounted { volume(QStringLiteral("/"), QStringLiteral("root"), 4 * free, free / 2) };
        if (volumes == Volumes::Same)
            mounted.first().setAvailableSize(free);
        else
            mounted.append(volume(fixture.targetDir(), QStringLiteral("target"), 4 * free, free));
        PackageManagerCorePrivate::get(core)->mountedVolumes = [mounted] { return mounted; };

        QVERIFY(!core->checkAvailableSpace());
        const qint64 limit = std::numeric_limits<qint64>::max();
        // Whichever sum overflowed, the needed size in the message is the limit.
        QCOMPARE(core->availableSpaceMessage(), message.arg(Karvo::humanReadableSize(available),
            Karvo::humanReadableSize(limit)));
    }

    void freedSpace()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->setPackageManager();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("A installed UncompressedSize=5000"),
            QStringLiteral("packagemanager"));
        // Unchecking an installed component marks it for removal, which turns its 5000 bytes into
        // a negative requirement.
        set["A"]->setCheckState(Qt::Unchecked);
        QVERIFY(core->calculateComponentsToUninstall());
        QCOMPARE(core->requiredDiskSpace(), qint64(-5000));

        // The volume is completely full, so the check can pass only if a negative requirement is
        // accepted without free space.
        PackageManagerCorePrivate::get(core)->mountedVolumes = [] {
            return QList<VolumeInfo>{ volume(QStringLiteral("/"), QStringLiteral("root"), 1000, 0) };
        };
        KarvoTest::LogCapture capture;
        QVERIFY(core->checkAvailableSpace());
        QCOMPARE(core->availableSpaceMessage(), scWillUse.arg(Karvo::humanReadableSize(-5000)));
        // The freed space line has to be the first debug message of the check.
        QVERIFY(capture.texts(QtDebugMsg).first().startsWith(QLatin1String("Installation space freed:")));
    }
};

KARVO_TEST(tst_AvailableSpace)
#include "tst_availablespace.moc"
