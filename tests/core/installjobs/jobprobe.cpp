// jobprobe <installer|uninstaller|packagemanager> <target directory>
//     Runs the job of that mode with the installation log in the target
//     directory, which stays, the package manager as a complete
//     uninstallation; the log is written, if at all, when the core goes.
//     Exits 0 when the job succeeded, 1 when it failed, 2 on bad arguments.

#include "../probeprogram.h"
#include "corefixture.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <operations/init.h>

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    const auto config = KarvoTest::setUpProbeProgram();
    if (!config)
        return 2;
    Karvo::init();

    auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
        { { QStringLiteral("TargetDir"), arguments.at(2) },
          { QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt") },
          { QStringLiteral("RemoveTargetDir"), QStringLiteral("false") } }, true);
    KarvoTest::switchMode(core.get(), arguments.at(1));
    KarvoTest::prepareJob(core.get());
    core->setCompleteUninstallation(core->isPackageManager());
    core->disableWriteMaintenanceTool();
    return core->run() ? 0 : 1;
}
