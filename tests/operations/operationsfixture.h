/*
 * Shared steps of the operation tests: registering the operations, making one by name with its
 * arguments set, building an installer's core, and listing a directory as comparable text. Call
 * initOperations() before createOperation(), which looks the name up in the factory and hands back
 * null when that gives nothing.
 */
#ifndef OPERATIONSFIXTURE_H
#define OPERATIONSFIXTURE_H

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <operations/init.h>
#include <updater/updateoperationfactory.h>

#include <QDirIterator>
#include <QStringList>

#include <unistd.h>

#include <memory>

namespace KarvoTest {

// Registers the library's operations and keeps the test's message handler.
inline void initOperations()
{
    // Passing null returns the current handler, which is put back after init() so that one set
    // there does not stay.
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    Karvo::init();
    qInstallMessageHandler(previous);
}

inline std::unique_ptr<ZvUpdater::UpdateOperation> createOperation(const QString &name,
    const QStringList &arguments, Karvo::PackageManagerCore *core = nullptr)
{
    std::unique_ptr<ZvUpdater::UpdateOperation> operation(
        ZvUpdater::UpdateOperationFactory::instance().create(name, core));
    if (operation)
        operation->setArguments(arguments);
    return operation;
}

// An installer's core holding the values.
inline std::unique_ptr<Karvo::PackageManagerCore> createInstallerCore(const QHash<QString, QString> &values = {})
{
    // The configuration lives until this function returns, so it is there while the core is built
    // but not afterwards.
    const EmbeddedConfig config(installerConfig());
    if (!config.isValid())
        qFatal("%s", qPrintable(config.errorString()));
    return createCore(Karvo::BinaryContent::InstallerMarker, values);
}

// Every entry below the directory, relative to it and sorted: a directory
// with a "/" after its name, a link as "name -> content".
inline QStringList tree(const QString &dir)
{
    QStringList entries;
    // System includes links whose target is missing. Without FollowSymlinks, a link to a directory
    // is listed but not entered.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString entry = QDir(dir).relativeFilePath(path);
        // Links are tested first because isDir() follows them and would give a link to a directory
        // the slash.
        if (it.fileInfo().isSymLink()) {
            char buffer[4096];
            // readlink adds no terminating zero and returns -1 on failure, so the size is passed
            // on and raised to at least 0.
            const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
            entry += QStringLiteral(" -> ") + QFile::decodeName(QByteArray(buffer, int(qMax<ssize_t>(size, 0))));
        } else if (it.fileInfo().isDir()) {
            entry += QLatin1Char('/');
        }
        entries.append(entry);
    }
    entries.sort();
    return entries;
}

inline QString installLogCategory()
{
    return QStringLiteral("qvr.installer.installlog");
}

} // namespace KarvoTest

#endif // OPERATIONSFIXTURE_H
