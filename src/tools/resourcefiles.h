#ifndef KARVOTOOLS_RESOURCEFILES_H
#define KARVOTOOLS_RESOURCEFILES_H

#include <common/resource.h>

#include <QList>
#include <QSharedPointer>
#include <QStringList>

namespace KarvoTools {

// Runs the resource compiler's command line; the first element is the
// program name.
int runRcc(const QStringList &arguments);

// Compiles every file below directory into the binary resource file
// binaryName. Throws Karvo::Error.
QSharedPointer<Karvo::Resource> createDefaultResourceFile(const QString &directory,
    const QString &binaryName);

// Compiles each existing resource collection file into a binary resource
// file of its own in outputDirectory, a private directory that the caller
// owns and removes. Collections that are missing or fail are left out.
QList<QSharedPointer<Karvo::Resource>> createBinaryResourceFiles(const QStringList &resources,
    const QString &outputDirectory);

} // namespace KarvoTools

#endif // KARVOTOOLS_RESOURCEFILES_H
