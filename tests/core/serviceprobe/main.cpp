// serviceprobe readline <maxlen> <count>
//     Reads <count> console lines, printing each as "line=<percent-encoded>",
//     "line=(null)" at the end of input, or "error=<text>".
// serviceprobe targetdir <AllowSpaceInPath> <path>
//     Prints the path's warning as "warning=<text>".
// Exits 2 on bad arguments or a configuration that cannot be served.

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <core/packagemanagercore.h>

#include <QCoreApplication>
#include <QUrl>

#include <iostream>

using Karvo::PackageManagerCore;

namespace {

int readLines(const PackageManagerCore &core, qint64 maxlen, int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            const QString line = core.readConsoleLine(QStringLiteral("Your answer:"), maxlen);
            std::cout << "line=" << (line.isNull() ? QByteArray("(null)") : QUrl::toPercentEncoding(line)).constData()
                      << std::endl;
        } catch (const Karvo::Error &error) {
            std::cout << "error=" << error.message().toUtf8().constData() << std::endl;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;

    const QString mode = arguments.at(1);
    const QString elements = mode == QLatin1String("targetdir")
        ? QStringLiteral("<AllowSpaceInPath>%1</AllowSpaceInPath>").arg(arguments.at(2))
        : QString();
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig(elements));
    if (!config.isValid())
        return 2;
    const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);

    if (mode == QLatin1String("readline"))
        return readLines(*core, arguments.at(2).toLongLong(), arguments.at(3).toInt());
    if (mode == QLatin1String("targetdir")) {
        std::cout << "warning=" << core->targetDirWarning(arguments.at(3)).toUtf8().constData() << std::endl;
        return 0;
    }
    return 2;
}
