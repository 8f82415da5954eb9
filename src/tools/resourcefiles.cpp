/*
 * Turns resource collections into binary resource files by calling the resource compiler within
 * the process. Both creating functions pass a command line to the string list form of runRcc,
 * which converts it to argument pointers, and wrap the output in a Resource. They differ on
 * failure: the one for a whole directory throws, the one for a list goes on with the next
 * collection.
 */
#include "resourcefiles.h"

#include <common/errors.h>
#include <tools/rcc/rcc.h>

#include <QDebug>
#include <QFileInfo>
#include <QTemporaryFile>

#include <vector>

namespace KarvoTools {

int runRcc(const QStringList &arguments)
{
    // Owns the bytes that argv points into, so it must outlive the call below.
    std::vector<QByteArray> copies;
    copies.reserve(size_t(arguments.size()));
    std::vector<char *> argv;
    argv.reserve(size_t(arguments.size()));
    for (const QString &argument : arguments) {
        copies.push_back(argument.toLocal8Bit());
        argv.push_back(copies.back().data());
    }
    return runRcc(int(argv.size()), argv.data());
}

QSharedPointer<Karvo::Resource> createDefaultResourceFile(const QString &directory,
    const QString &binaryName)
{
    QTemporaryFile projectFile(directory + QLatin1String("/rccprojectXXXXXX.qrc"));
    if (!projectFile.open())
        throw Karvo::Error(QStringLiteral("Cannot create temporary file for generated rcc project file"));
    // Closing keeps the file and its name, so createProject can write to it by path; the
    // destructor deletes it on every way out, also after a throw.
    projectFile.close();

    const QString projectFileName = QFileInfo(projectFile.fileName()).absoluteFilePath();
    if (createProject(projectFileName, directory) != 0)
        throw Karvo::Error(QStringLiteral("Cannot create rcc project file."));

    if (runRcc({ QStringLiteral("rcc"), QStringLiteral("-binary"), QStringLiteral("-o"), binaryName,
            projectFileName }) != 0) {
        throw Karvo::Error(QStringLiteral("Cannot compile rcc project file."));
    }
    return QSharedPointer<Karvo::Resource>::create(binaryName, binaryName.toUtf8());
}

QList<QSharedPointer<Karvo::Resource>> createBinaryResourceFiles(const QStringList &resources,
    const QString &outputDirectory)
{
    QList<QSharedPointer<Karvo::Resource>> result;
    for (const QString &resource : resources) {
        if (!QFileInfo::exists(resource))
            continue;
        QTemporaryFile output(outputDirectory + QLatin1String("/XXXXXX.rcc"));
        if (!output.open()) {
            qWarning() << "Cannot create the output for" << resource << ":" << output.errorString();
            continue;
        }
        output.close();
        const QString outputName = output.fileName();
        if (runRcc({ QStringLiteral("rcc"), QStringLiteral("-binary"), QStringLiteral("-o"),
                outputName, QFileInfo(resource).absoluteFilePath() }) != 0) {
            continue;
        }
        // Only a compiled file outlives this pass; after a failure the destructor still removes
        // the output.
        output.setAutoRemove(false);
        result.append(QSharedPointer<Karvo::Resource>::create(outputName, outputName.toUtf8()));
    }
    return result;
}

} // namespace KarvoTools
