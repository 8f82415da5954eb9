// Installs 40 components from a local repository folder, headless, whose 7z
// archives total about 400 MiB, with "max-concurrent-operations" 1 and 0 (the
// ideal thread count), against "bsdtar -xf" of the same archives one after
// another in the same run; prints the times and the ratios (targets: 1 at
// most 1.2 times bsdtar; 0 below 1.0 times bsdtar on four or more cores).
// Each install runs in a child process of its own, which then purges the
// installation (undoes its operations and removes the target) and prints
// that time as well.
//
// Usage: bench_installjob [work directory] (default: a temporary one)

#include "benchcore.h"
#include "embeddedconfig.h"

#include <common/fileutils.h>
#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore_p.h>
#include <operations/init.h>

#include <QCryptographicHash>
#include <QThread>

using namespace Karvo;
using KarvoBench::out;
using KarvoBench::ratio;
using KarvoBench::timedMs;

namespace {

constexpr int ComponentCount = 40;
constexpr int FileCount = 2500;
constexpr qint64 TotalBytes = 20 * 1024 * 1024;

QString componentName(int i)
{
    return QStringLiteral("c%1").arg(i);
}

// One archive, copied into every component's directory with its checksum;
// each component extracts it below a directory of its own.
qint64 writeRepository(const QDir &work, const QString &archive)
{
    const QString repository = work.filePath(QStringLiteral("repo"));
    QFile source(archive);
    if (!source.open(QIODevice::ReadOnly))
        qFatal("Cannot read %s", qPrintable(archive));
    const QByteArray sha1 = QCryptographicHash::hash(source.readAll(), QCryptographicHash::Sha1).toHex();
    QByteArray catalogue = "<Updates><ApplicationName>Product</ApplicationName>"
                           "<ApplicationVersion>1.0</ApplicationVersion>";
    for (int i = 0; i < ComponentCount; ++i) {
        const QString name = componentName(i);
        const QString dir = repository + QLatin1Char('/') + name;
        QDir().mkpath(dir);
        if (!QFile::copy(archive, dir + QLatin1String("/1.0data.7z")))
            qFatal("Cannot copy the archive to %s", qPrintable(dir));
        QFile checksum(dir + QLatin1String("/1.0data.7z.sha1"));
        if (!checksum.open(QIODevice::WriteOnly) || checksum.write(sha1) != sha1.size())
            qFatal("Cannot write %s", qPrintable(checksum.fileName()));
        catalogue += "<PackageUpdate><Name>" + name.toUtf8() + "</Name><Version>1.0</Version>"
            "<ReleaseDate>2024-01-01</ReleaseDate><DownloadableArchives>data.7z</DownloadableArchives>"
            "<Operations><Operation name=\"Extract\"><Argument>@TargetDir@/" + name.toUtf8()
            + "</Argument></Operation></Operations></PackageUpdate>";
    }
    QFile updates(repository + QLatin1String("/Updates.xml"));
    catalogue += "</Updates>";
    if (!updates.open(QIODevice::WriteOnly) || updates.write(catalogue) != catalogue.size())
        qFatal("Cannot write %s", qPrintable(updates.fileName()));
    return source.size() * ComponentCount;
}

// The child: installs every component of the repository into the target
// with that many threads, purges the installation and prints the
// milliseconds of both jobs.
int install(const QDir &work, const QString &target, int threads)
{
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    auto core = KarvoBench::createTargetCore(target);
    core->setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
    Settings &settings = PackageManagerCorePrivate::get(core.get())->data.settings();
    settings.setLocalCachePath(work.filePath(QStringLiteral("cache")));
    settings.setDefaultRepositories({ Repository(QUrl::fromLocalFile(
        work.filePath(QStringLiteral("repo"))), true) });
    if (!core->fetchRemotePackagesTree())
        qFatal("%s", qPrintable(core->error()));
    for (Component *component : core->components(PackageManagerCore::RootItems))
        component->setCheckState(Qt::Checked);
    if (!core->calculateComponentsToInstall())
        qFatal("%s", qPrintable(core->error()));
    core->disableWriteMaintenanceTool();
    PackageManagerCore::setMaxConcurrentOperations(threads);
    bool installed = false;
    const qint64 ms = timedMs([&] { installed = core->runInstaller(); });
    if (!installed)
        qFatal("The install failed");
    core->commitSessionOperations();
    bool purged = false;
    const qint64 purgeMs = timedMs([&] { purged = core->runUninstaller(); });
    if (!purged || QFileInfo::exists(target))
        qFatal("The purge failed: %s", qPrintable(core->error()));
    out() << ms << ' ' << purgeMs << Qt::endl;
    return 0;
}

// The milliseconds of the install and of the purge.
std::pair<qint64, qint64> installInChild(const QDir &work, const QString &target, int threads)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { work.path(), QStringLiteral("--install"),
        target, QString::number(threads) });
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        qFatal("The install failed: %s", child.readAllStandardError().constData());
    const QList<QByteArray> times = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    return { times.value(0).toLongLong(), times.value(1).toLongLong() };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir work = KarvoBench::workDirectory(temporary);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments.at(2) == QLatin1String("--install")) {
        Karvo::init();
        return install(work, arguments.at(3), arguments.at(4).toInt());
    }

    const QString source = KarvoBench::generateSource(work, FileCount, TotalBytes);
    const QString archive = work.filePath(QStringLiteral("payload.7z"));
    KarvoBench::createArchive(archive, source);
    removeDirectory(source, true);
    const qint64 archiveBytes = writeRepository(work, archive);
    out() << ComponentCount << " archives, " << archiveBytes / (1024 * 1024) << " MiB together, "
          << QThread::idealThreadCount() << " cores" << Qt::endl;

    const QString target = work.filePath(QStringLiteral("target"));
    const qint64 bsdtar = timedMs([&] {
        for (int i = 0; i < ComponentCount; ++i) {
            const QString dir = target + QLatin1Char('/') + componentName(i);
            QDir().mkpath(dir);
            KarvoBench::runProcess(QStringLiteral("bsdtar"), { QStringLiteral("-xf"),
                work.filePath(QStringLiteral("repo/%1/1.0data.7z").arg(componentName(i))),
                QStringLiteral("-C"), dir });
        }
    });
    removeDirectory(target, true);
    const auto [one, onePurge] = installInChild(work, target, 1);
    const auto [ideal, idealPurge] = installInChild(work, target, 0);

    out() << "bsdtar -xf one after another " << bsdtar << " ms; install with 1 thread " << one
          << " ms, ratio " << ratio(one, bsdtar) << " (target at most 1.2); with the ideal count "
          << ideal << " ms, ratio " << ratio(ideal, bsdtar) << " (target below 1.0 on four or more "
          << "cores)" << Qt::endl;
    out() << "purge of the installation " << onePurge << " ms after the install with 1 thread, "
          << idealPurge << " ms after the install with the ideal count" << Qt::endl;
    return 0;
}
