/*
 * Gives tests a command line for the repository and installer functions, so that these run in a
 * process of their own. The first argument that is not a switch picks the command, and the rest
 * are its paths. The package commands fill one list, which is printed at the end; the installer
 * command returns before that. The exit code is 2 for a wrong call and 1 for a Karvo::Error, while
 * the installer command passes on the result of createBinary().
 */
#include <common/errors.h>
#include <tools/depotmill.h>
#include <tools/kitforge.h>

#include <QCoreApplication>
#include <QStringList>

#include <iostream>

// depotmilldriver packages <dir>... | repositories <dir>...
//                | metadata <meta> <data> <packages dir>...
//                | installer <config> <template> <target> <packages dir>...
// Arguments starting with "--" are the switches the functions read; each
// collected package prints as "<name> <version>".
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    // Switches may stand anywhere: they are dropped here, so that they are not taken for the
    // command or a path.
    arguments.erase(std::remove_if(arguments.begin(), arguments.end(), [](const QString &argument) {
        return argument.startsWith(QLatin1String("--"));
    }), arguments.end());
    if (arguments.isEmpty())
        return 2;

    const QString command = arguments.takeFirst();
    try {
        QStringList filter;
        KarvoTools::PackageInfoVector packages;
        if (command == QLatin1String("packages")) {
            packages = KarvoTools::createListOfPackages(arguments, &filter, KarvoTools::Exclude, {});
        } else if (command == QLatin1String("repositories")) {
            packages = KarvoTools::createListOfRepositoryPackages(arguments, &filter,
                KarvoTools::Exclude);
        } else if (command == QLatin1String("metadata") && arguments.size() > 2) {
            // The order of the takeFirst() calls is the order on the command line: "metadata m d
            // p1 p2" gives meta m, data d and the package folders p1 and p2. The size check above
            // leaves at least one package folder.
            const QString meta = arguments.takeFirst();
            const QString data = arguments.takeFirst();
            packages = KarvoTools::createListOfPackages(arguments, &filter, KarvoTools::Exclude, {});
            // Gets the list by pointer and may change it, so it runs before copyMetaData(), which
            // reads the list as this call leaves it.
            KarvoTools::copyComponentData(arguments, data, &packages, QStringLiteral("7z"),
                Karvo::AbstractArchive::Normal);
            KarvoTools::copyMetaData(meta, data, packages, QStringLiteral("{AnyApplication}"),
                QStringLiteral("1.0.0"), {});
        } else if (command == QLatin1String("installer") && arguments.size() > 3) {
            KarvoTools::KitforgeArgs args;
            // Three paths are taken off, and the size check above leaves at least one package
            // folder for packageDirectories.
            args.configFile = arguments.takeFirst();
            args.templateFile = arguments.takeFirst();
            args.target = arguments.takeFirst();
            args.packageDirectories = arguments;
            QString message;
            const int result = KarvoTools::createBinary(args, message);
            if (result != 0)
                std::cerr << qPrintable(message) << std::endl;
            // Success prints nothing here; a test tells it from the exit code 0.
            return result;
        } else {
            return 2;
        }
        for (const KarvoTools::PackageInfo &package : std::as_const(packages))
            std::cout << qPrintable(package.name) << ' ' << qPrintable(package.version) << std::endl;
    } catch (const Karvo::Error &error) {
        std::cerr << "Caught exception: " << qPrintable(error.message()) << std::endl;
        return 1;
    }
    return 0;
}
