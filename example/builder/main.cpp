#include <common/errors.h>
#include <tools/depotmill.h>
#include <tools/kitforge.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <iostream>

// examplebuilder <config.xml> <packages dir> <template> <repository dir> <installer>
// Generates the product's repository from its package folders and writes an
// online installer: the template executable followed by the installer data.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6) {
        std::cerr << "Usage: examplebuilder <config.xml> <packages dir> <template> "
                     "<repository dir> <installer>" << std::endl;
        return 2;
    }
    const QString packages = QDir(arguments.at(2)).absolutePath();
    const QString repository = QDir(arguments.at(4)).absolutePath();
    try {
        QDir(repository).removeRecursively();
        const KarvoTools::RepositoryInfo info{ { packages }, {}, repository };
        QStringList filter;
        KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
            KarvoTools::Exclude, false, {});
        const QTemporaryDir meta;
        KarvoTools::createRepository(info, &collected, meta.path(), true, false,
            QStringLiteral("7z"), Karvo::AbstractArchive::Normal);
    } catch (const Karvo::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return 1;
    }

    KarvoTools::KitforgeArgs args;
    args.configFile = arguments.at(1);
    args.templateFile = arguments.at(3);
    args.target = arguments.at(5);
    args.packageDirectories = { packages };
    args.onlineOnly = true;
    QString message;
    const int result = KarvoTools::createBinary(args, message);
    if (result != 0)
        std::cerr << qPrintable(message) << std::endl;
    return result;
}
