// coreprobe log <marker> <canceled 0|1> <target directory> [<log file name>]
//     Logs one line, then destroys the core, which writes the installation log.
// coreprobe write <target directory>
//     Writes the maintenance settings files of a maintenance tool there.
// coreprobe writable <directory>
//     Exits 0 when the core can create files in the directory, else 1.
// Exits 2 on bad arguments; a failed write prints its error and exits 1.

#include "../probeprogram.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>

static std::unique_ptr<Karvo::PackageManagerCore> createCore(qint64 marker,
    const QHash<QString, QString> &params)
{
    return std::make_unique<Karvo::PackageManagerCore>(marker, QList<Karvo::OperationBlob>(),
        QString(), QLatin1String(Karvo::Protocol::DefaultSocket),
        QLatin1String(Karvo::Protocol::StandardKey), Karvo::Protocol::ProductionMode, params, true);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;

    const auto config = KarvoTest::setUpProbeProgram();
    if (!config)
        return 2;

    const QString command = arguments.at(1);
    if (command == QLatin1String("log") && (arguments.size() == 5 || arguments.size() == 6)) {
        QHash<QString, QString> params{ { QStringLiteral("TargetDir"), arguments.at(4) } };
        if (arguments.size() == 6)
            params.insert(QStringLiteral("LogFileName"), arguments.at(5));
        auto core = createCore(arguments.at(2).toLongLong(nullptr, 0), params);
        if (arguments.at(3) == QLatin1String("1"))
            core->setCanceled();
        else if (arguments.at(3) == QLatin1String("changed"))
            Karvo::PackageManagerCorePrivate::get(core.get())->jobStarted = true;
        qCWarning(Karvo::lcInstallerInstallLog) << "probe line";
        return 0;
    }
    if (command == QLatin1String("write") && arguments.size() == 3) {
        auto core = createCore(Karvo::BinaryContent::UninstallerMarker,
            { { QStringLiteral("TargetDir"), arguments.at(2) },
              { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt") } });
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Karvo::Error &error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message()));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("writable") && arguments.size() == 3) {
        auto core = createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt") } });
        return core->directoryWritable(arguments.at(2)) ? 0 : 1;
    }
    return 2;
}
