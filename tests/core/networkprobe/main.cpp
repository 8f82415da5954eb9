// networkprobe <target directory>
//     Calls networkSettingsChanged on a headless maintenance tool's core over
//     the directory and prints "error=<text>" or "ok", then "signals=<count>".
// Exits 2 on bad arguments or a configuration that cannot be served.

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <core/packagemanagercore.h>

#include <QCoreApplication>

#include <iostream>

using Karvo::PackageManagerCore;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2)
        return 2;

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid())
        return 2;
    const auto core = KarvoTest::createCore(Karvo::BinaryContent::PackageManagerMarker,
        { { QStringLiteral("TargetDir"), arguments.at(1) } }, true);

    int emitted = 0;
    QObject::connect(core.get(), &PackageManagerCore::coreNetworkSettingsChanged,
        [&emitted] { ++emitted; });
    try {
        core->networkSettingsChanged();
        std::cout << "ok" << std::endl;
    } catch (const Karvo::Error &error) {
        std::cout << "error=" << error.message().toUtf8().constData() << std::endl;
    }
    std::cout << "signals=" << emitted << std::endl;
    return 0;
}
