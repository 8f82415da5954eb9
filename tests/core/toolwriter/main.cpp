// toolwriter install <target directory>
//     Writes the maintenance tool of an installer whose data this program
//     carries, with one operation of this run.
// toolwriter write <target directory> [<operations> [<file size limit>]]
//     Rewrites the maintenance tool's data there with that many operations
//     of this run (default 1), writing no file beyond the limit in bytes.
// toolwriter retry <target directory>
//     Writes once with the directory read-only, then once more with it
//     writable; prints "<attempt> <pending write> <run operations>" after
//     each.
// toolwriter update <target directory> <replacement> [<arguments>...]
//     As an updater that asks for a restart, writes the maintenance tool
//     from the replacement; prints "restart <0|1>".
// With TOOLWRITER_SERVER set to "<socket> <key>" of a privileged server, each
// command holds rights through it.
// Exits 0 when the last write succeeded, 1 when it failed, 2 on bad
// arguments.

#include "../probeprogram.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <remote/keepaliveobject.h>
#include <remote/remoteclient.h>
#include <updater/selfrestarter.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <csignal>
#include <memory>

#include <sys/resource.h>

using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;

// Keeps a production server's watchdog from ending the server while the
// program works through it, as the installer's own client does.
class ServerKeepAlive
{
public:
    ~ServerKeepAlive()
    {
        m_thread.quit();
        m_thread.wait();
    }

    void start(const QString &socket, const QString &key)
    {
        auto *keepAlive = new Karvo::KeepAliveObject(socket, key);
        keepAlive->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::started, keepAlive, &Karvo::KeepAliveObject::start);
        QObject::connect(&m_thread, &QThread::finished, keepAlive, &QObject::deleteLater);
        m_thread.start();
    }

private:
    QThread m_thread;
};

static std::unique_ptr<PackageManagerCore> createCore(qint64 marker, const QString &target,
    ServerKeepAlive &keepAlive)
{
    QList<Karvo::OperationBlob> operations;
    QFile data(target + QLatin1String("/maintenancetool.dat"));
    if (marker != Karvo::BinaryContent::InstallerMarker && data.open(QIODevice::ReadOnly)) {
        Karvo::BinaryContent::readBinaryContent(&data, &operations, nullptr, nullptr,
            Karvo::BinaryContent::DataFileCookie);
    }
    auto core = std::make_unique<PackageManagerCore>(marker, operations, QString(),
        QLatin1String(Karvo::Protocol::DefaultSocket), QLatin1String(Karvo::Protocol::StandardKey),
        Karvo::Protocol::ProductionMode,
        QHash<QString, QString>{ { QStringLiteral("TargetDir"), target },
            { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt") } },
        true);
    const QStringList server = qEnvironmentVariable("TOOLWRITER_SERVER").split(QLatin1Char(' '));
    if (server.size() == 2) {
        Karvo::RemoteClient &client = Karvo::RemoteClient::instance();
        client.init(server.at(0), server.at(1), Karvo::Protocol::DebugMode, Karvo::Protocol::Elevated);
        client.setActive(true);
        keepAlive.start(server.at(0), server.at(1));
    }
    return core;
}

static void addRunOperations(PackageManagerCore *core, int count)
{
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
    for (int i = 0; i < count; ++i) {
        Karvo::Operation *operation =
            ZvUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), core);
        operation->setArguments({ core->value(QStringLiteral("TargetDir"))
            + QStringLiteral("/run%1").arg(i) });
        operation->setValue(QStringLiteral("component"), QStringLiteral("probe"));
        d->currentRunOperations.append(operation);
    }
    d->needToWriteMaintenanceTool = true;
}

static bool written(PackageManagerCore *core)
{
    return !PackageManagerCorePrivate::get(core)->needToWriteMaintenanceTool;
}

static void printState(const char *attempt, PackageManagerCore *core)
{
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
    std::printf("%s %d %d\n", attempt, int(d->needToWriteMaintenanceTool),
        int(d->currentRunOperations.size()));
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    SelfRestarter restarter(argc, argv);
    QCoreApplication app(argc, argv);
    ServerKeepAlive keepAlive;
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;

    const auto config = KarvoTest::setUpProbeProgram();
    if (!config)
        return 2;
    const QString command = arguments.at(1);
    const QString target = arguments.at(2);

    if (command == QLatin1String("install") && arguments.size() == 3) {
        auto core = createCore(Karvo::BinaryContent::InstallerMarker, target, keepAlive);
        addRunOperations(core.get(), 1);
        core->writeMaintenanceTool();
        return written(core.get()) ? 0 : 1;
    }
    if (command == QLatin1String("write") && arguments.size() <= 5) {
        if (arguments.size() == 5) {
            const rlim_t limit = arguments.at(4).toULongLong();
            const rlimit fileSize{ limit, limit };
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                return 2;
        }
        auto core = createCore(Karvo::BinaryContent::PackageManagerMarker, target, keepAlive);
        addRunOperations(core.get(), arguments.size() >= 4 ? arguments.at(3).toInt() : 1);
        core->writeMaintenanceTool();
        return written(core.get()) ? 0 : 1;
    }
    if (command == QLatin1String("retry") && arguments.size() == 3) {
        auto core = createCore(Karvo::BinaryContent::PackageManagerMarker, target, keepAlive);
        addRunOperations(core.get(), 2);
        QFile directory(target);
        const QFileDevice::Permissions writable = directory.permissions();
        if (!directory.setPermissions(writable & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser)))
            return 2;
        core->writeMaintenanceTool();
        printState("first", core.get());
        if (!directory.setPermissions(writable))
            return 2;
        core->writeMaintenanceTool();
        printState("second", core.get());
        return written(core.get()) ? 0 : 1;
    }
    if (command == QLatin1String("update") && arguments.size() >= 4) {
        auto core = createCore(Karvo::BinaryContent::UpdaterMarker, target, keepAlive);
        addRunOperations(core.get(), 1);
        core->setNeedsHardRestart();
        core->setTolvaneBinary(arguments.at(3));
        core->writeMaintenanceTool();
        std::printf("restart %d\n", int(SelfRestarter::restartOnQuit()));
        SelfRestarter::setRestartOnQuit(false);
        return written(core.get()) ? 0 : 1;
    }
    return 2;
}
