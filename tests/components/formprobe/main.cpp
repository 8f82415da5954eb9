// formprobe <meta directory> <name filter>
//     Loads the matching forms into a component and prints "loaded=<names>"
//     or "error=<text>".
// Exits 2 on bad arguments or a configuration that cannot be served.

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <components/component.h>
#include <core/packagemanagercore.h>

#include <QApplication>
#include <QDir>

#include <iostream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid())
        return 2;
    const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);

    Karvo::Component component(core.get());
    try {
        component.loadUserInterfaces(QDir(arguments.at(1)), { arguments.at(2) });
        std::cout << "loaded=" << component.userInterfaces().join(QLatin1Char(',')).toUtf8().constData()
                  << std::endl;
    } catch (const Karvo::Error &error) {
        std::cout << "error=" << error.message().toUtf8().constData() << std::endl;
    }
    return 0;
}
