#include <common/errors.h>
#include <common/fileutils.h>
#include <updater/mkdiroperation.h>

#include <QCoreApplication>

#include <iostream>

// removalprobe plain|threaded|ignoring <directory>: removeDirectory, on this
//     thread or a worker thread, with errors ignored or thrown.
// removalprobe mkdir <directory>: undoes a "Mkdir" that made the directory,
//     with "forceremoval".
// A failure prints "error: " and its text and ends with 1; each path an undo
// left prints "left: " and the path.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    const QString directory = args.value(1);

    if (mode == QLatin1String("mkdir")) {
        ZvUpdater::MkdirOperation operation(nullptr);
        operation.setArguments({ directory });
        operation.setValue(QStringLiteral("createddir"), directory);
        operation.setValue(QStringLiteral("forceremoval"), true);
        const bool undone = operation.undoOperation();
        for (const QString &path : operation.pathsNotRemoved())
            std::cout << "left: " << qPrintable(path) << std::endl;
        if (undone)
            return 0;
        std::cout << "error: " << qPrintable(operation.errorString()) << std::endl;
        return 1;
    }

    try {
        if (mode == QLatin1String("plain"))
            Karvo::removeDirectory(directory);
        else if (mode == QLatin1String("threaded"))
            Karvo::removeDirectoryThreaded(directory);
        else if (mode == QLatin1String("ignoring"))
            Karvo::removeDirectory(directory, true);
        else
            return 2;
    } catch (const Karvo::Error &error) {
        std::cout << "error: " << qPrintable(error.message()) << std::endl;
        return 1;
    }
    return 0;
}
