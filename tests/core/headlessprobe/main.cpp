// headlessprobe install <target> <repository> <cache> [accept] <names...>
//     Installs the named components into the target as an installer;
//     "accept" accepts the licences without asking.
// headlessprobe purge <target>
//     Removes the installation recorded in the target.
// Prints "status=<status>" at the end; exits 2 on bad arguments, 1 when a
// Karvo::Error ends the command.

#include "../headlessfixture.h"
#include "../probeprogram.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <common/loggingutils.h>
#include <operations/init.h>

#include <QCoreApplication>

#include <iostream>

using Karvo::PackageManagerCore;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 2)
        return 2;
    const auto config = KarvoTest::setUpProbeProgram();
    if (!config)
        return 2;
    Karvo::init();
    Karvo::LoggingHandler::instance().setVerbose(true);

    const QString command = arguments.takeFirst();
    const QHash<QString, QString> params{ { QStringLiteral("TargetDir"), arguments.takeFirst() } };
    try {
        PackageManagerCore::Status status;
        if (command == QLatin1String("install") && arguments.size() >= 3) {
            auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, params, true);
            KarvoTest::useRepository(core.get(), QUrl::fromLocalFile(arguments.at(0)), arguments.at(1));
            arguments = arguments.mid(2);
            if (arguments.first() == QLatin1String("accept")) {
                core->setAutoAcceptLicenses();
                arguments.removeFirst();
            }
            core->disableWriteMaintenanceTool();
            status = core->installSelectedComponentsSilently(arguments);
        } else if (command == QLatin1String("purge") && arguments.isEmpty()) {
            auto core = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker, params, true);
            status = core->removeInstallationSilently();
        } else {
            return 2;
        }
        std::cout << "status=" << int(status) << std::endl;
    } catch (const Karvo::Error &error) {
        std::cout << "error=" << error.message().toUtf8().constData() << std::endl;
        return 1;
    }
    return 0;
}
