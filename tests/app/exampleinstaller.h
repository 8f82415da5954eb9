#ifndef EXAMPLEINSTALLER_H
#define EXAMPLEINSTALLER_H

#include "tolvanerun.h"

#include <common/errors.h>
#include <common/fileutils.h>

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>

// The example's package folders and the repository the build makes of them.
const QString scExample = QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/../example");
const QString scRepository = QStringLiteral(TOLVANE_BINARY_DIR "/example/repository");

inline QString exampleConfig(const QString &extra = QString())
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Installer><Name>Command Example</Name>"
        "<Version>1.0.0</Version><TargetDir>@HomeDir@/CommandExample</TargetDir>"
        "<MaintenanceToolName>commandtool</MaintenanceToolName>%1</Installer>\n").arg(extra);
}

// Writes an online installer of the example's packages with the given
// configuration; its repository goes to a folder beside it.
inline bool buildInstaller(const QString &directory, const QString &name, const QString &config,
    const QString &packages = scExample + QStringLiteral("/packages"))
{
    QDir(directory).mkpath(QStringLiteral("config-") + name);
    const QString configFile = directory + QStringLiteral("/config-") + name + QStringLiteral("/config.xml");
    QFile file(configFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    // Hundreds of components take minutes on a loaded machine or a sanitizer build.
    const ProgramRun run = runProgram(QStringLiteral(TOLVANE_BINARY_DIR "/example/examplebuilder"),
        { configFile, packages, tolvaneBinary(),
          directory + QStringLiteral("/repository-") + name, directory + QLatin1Char('/') + name }, 300000);
    if (!run.finished)
        qWarning() << "The installer" << name << "was not built within five minutes";
    else if (run.exitCode != 0)
        qWarning() << run.out << run.err;
    return run.finished && run.exitCode == 0;
}

// An installer's arguments that install the example's packages from the
// build's repository into root, without asking.
inline QStringList exampleInstallArguments(const QString &root)
{
    return { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
        QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"),
        QStringLiteral("--confirm-command"), QStringLiteral("install") };
}

inline ProgramRun installExample(const QString &installer, const QString &root)
{
    return runProgram(installer, exampleInstallArguments(root));
}

// Copies the directory's contents; false, with the reason, when that fails.
inline bool copyContents(const QString &source, const QString &target)
{
    try {
        Karvo::copyDirectoryContents(source, target);
        return true;
    } catch (const Karvo::Error &error) {
        qWarning() << error.message();
        return false;
    }
}

inline QString output(const ProgramRun &run)
{
    return run.out + run.err;
}

// The names in the directory, hidden ones included.
inline QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Every file below the directory with its contents.
inline QMap<QString, QByteArray> filesBelow(const QString &directory)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(file.fileName().mid(directory.size()), file.readAll());
    }
    return files;
}

// Every entry below the directory by its path from it: a folder with "/"
// after its path and no contents, a file with its contents, a symbolic link
// with "-> " and its target.
inline QMap<QString, QByteArray> entriesBelow(const QString &directory)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString path = entry.filePath().mid(directory.size());
        if (entry.isSymLink()) {
            entries.insert(path, "-> " + entry.symLinkTarget().toUtf8());
        } else if (entry.isDir()) {
            entries.insert(path + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(entry.filePath());
            entries.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
        }
    }
    return entries;
}

#endif // EXAMPLEINSTALLER_H
