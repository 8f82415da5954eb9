// Repository generator: component data and its archives.
#include "depotmill.h"
#include "depotmill_p.h"

#include <archive/archivefactory.h>
#include <common/errors.h>
#include <common/fileutils.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using Karvo::AbstractArchive;
using Karvo::AbstractArchive;
using Karvo::ArchiveFactory;
using Karvo::Error;

namespace {

// A file name that no other file in the folder has, created exclusively,
// ending with the target's name.
QString reserveFileBeside(const QFileInfo &target)
{
    // Only a name that is already taken leads to another round. When the open fails and no such
    // file exists, as in a folder that cannot be written, the loop ends with an exception instead
    // of spinning.
    for (;;) {
        QFile file(target.absolutePath() + QLatin1String("/tmp-") + Karvo::generateSuffix()
            + QLatin1Char('-') + target.fileName());
        // NewOnly makes the open fail if the file exists, so two processes cannot reserve the same
        // name. The empty file stays after the QFile closes and holds the name.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        if (!file.exists()) {
            throw Error(QString::fromLatin1("Could not create archive \"%1\": %2")
                .arg(QDir::toNativeSeparators(target.filePath()), file.errorString()));
        }
    }
}

} // namespace

namespace KarvoTools {

// Fills the repository folder of each component and records the resulting files in its
// archiveFiles. A component that already lists archives has them copied as they are; otherwise its
// data folders are turned into archives with a .sha1 file each. An exception leaves the files made
// so far in place.
void copyComponentData(const QStringList &packageDirs, const QString &repoDir,
    PackageInfoVector *const infos, const QString &archiveSuffix,
    AbstractArchive::CompressionLevel compression)
{
    const auto copyFile = [](const QString &source, const QString &target) {
        QFile file(source);
        // QFile::copy() does not overwrite, so a target that already exists ends in the exception.
        if (!file.copy(target)) {
            throw Error(QString::fromLatin1("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                     file.errorString()));
        }
    };

    for (PackageInfo &info : *infos) {
        const QString name = info.name;
        qDebug() << "Copying component data for" << name;

        const QString namedRepoDir = QString::fromLatin1("%1/%2").arg(repoDir, name);
        if (!QDir().mkpath(namedRepoDir)) {
            throw Error(QString::fromLatin1("Cannot create repository directory for component \"%1\".")
                .arg(name));
        }

        // Lists from createListOfRepositoryPackages() already pair each archive with its .sha1
        // file, so nothing is hashed here.
        if (!info.archiveFiles.isEmpty()) {
            for (const QString &file : std::as_const(info.archiveFiles)) {
                const QString target = QString::fromLatin1("%1/%2").arg(namedRepoDir,
                    QFileInfo(file).fileName());
                qDebug() << "Copying file from" << file << "to" << target;
                copyFile(file, target);
            }
            continue;
        }

        QStringList compressedFiles;
        QStringList filesToCompress;
        for (const QString &packageDir : packageDirs) {
            const QDir dataDir(QString::fromLatin1("%1/%2/data").arg(packageDir, name));
            // System also lists broken symbolic links, which would otherwise be left out of the
            // content archive.
            const QFileInfoList entries = dataDir.entryInfoList(QDir::Files | QDir::Dirs
                | QDir::System | QDir::NoDotAndDotDot);
            for (const QFileInfo &fileInfo : entries) {
                const QString absoluteFileName = fileInfo.absoluteFilePath();
                // isFile() and isDir() follow symbolic links. A link to a folder therefore gets an
                // archive of its own below, while a link to a file or a broken link reaches the
                // last branch and goes into the content archive.
                if (fileInfo.isFile() && !fileInfo.isSymLink()) {
                    std::unique_ptr<AbstractArchive> archive(
                        ArchiveFactory::instance().create(absoluteFileName));
                    if (archive && archive->open(QIODevice::ReadOnly) && archive->isSupported()) {
                        // The version goes in front: with version 1.0, data.7z becomes 1.0data.7z.
                        const QString target = QString::fromLatin1("%1/%3%2").arg(namedRepoDir,
                            fileInfo.fileName(), info.version);
                        qDebug() << "Copying archive from" << absoluteFileName << "to" << target;
                        copyFile(absoluteFileName, target);
                        compressedFiles.append(target);
                    } else {
                        filesToCompress.append(absoluteFileName);
                    }
                } else if (fileInfo.isDir()) {
                    qDebug() << "Compressing data directory" << fileInfo.fileName();
                    const QString target = QString::fromLatin1("%1/%3%2.%4").arg(namedRepoDir,
                        fileInfo.fileName(), info.version, archiveSuffix);
                    createArchive(target, QStringList(absoluteFileName), compression);
                    compressedFiles.append(target);
                } else if (fileInfo.isSymLink()) {
                    filesToCompress.append(absoluteFileName);
                }
            }
        }

        // Loose files and links from all package directories share one archive, such as
        // 1.0content.7z for version 1.0 and suffix 7z.
        if (!filesToCompress.isEmpty()) {
            qDebug() << "Compressing files found in data directory:" << filesToCompress;
            const QString target = QString::fromLatin1("%1/%2content.%3").arg(namedRepoDir,
                info.version, archiveSuffix);
            createArchive(target, filesToCompress, compression);
            compressedFiles.append(target);
        }

        // In archiveFiles each archive is followed by its .sha1 file, which holds the hash as 40
        // hexadecimal digits without a line end.
        for (const QString &target : std::as_const(compressedFiles)) {
            info.archiveFiles.append(target);
            const QString sha1File = target + QLatin1String(".sha1");
            qDebug() << "Hash is stored in" << sha1File;
            qDebug() << "Creating hash of archive" << target;
            const QByteArray hashOfArchiveData = sha1OfFile(target).toHex();
            writeFileAtomically(sha1File, hashOfArchiveData);
            qDebug() << "Generated sha1 hash:" << hashOfArchiveData;
            info.archiveFiles.append(sha1File);
            if (info.writeContentSha1)
                info.contentSha1 = QString::fromLatin1(hashOfArchiveData);
        }
    }
}

// Packs data into a temporary file reserved in the target's folder, then renames it to filename.
// Sharing the folder keeps the rename within one file system, where it replaces an older archive
// in one step. If packing or renaming reports an error, the temporary file is removed and an Error
// thrown.
void createArchive(const QString &filename, const QStringList &data,
    AbstractArchive::CompressionLevel level)
{
    std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(filename));
    if (!archive) {
        throw Error(QString::fromLatin1("Could not create handler object for archive \"%1\": \"%2\".")
            .arg(filename, QLatin1String("void KarvoTools::createArchive(const QString &, "
                 "const QStringList &, Compression)")));
    }
    archive->setCompressionLevel(level);

    // Nothing appears under the archive's name until it is complete.
    const QString temporary = reserveFileBeside(QFileInfo(filename));
    // The handler was chosen by the final name and is only now pointed at the temporary file.
    archive->setFilename(temporary);
    QString error;
    if (!archive->open(QIODevice::WriteOnly) || !archive->create(data)) {
        error = archive->errorString();
    } else {
        // Closed before the rename, so that the archive is finished when it gets its name.
        archive->close();
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(filename).constData()) != 0)
            error = QString::fromLocal8Bit(strerror(errno));
    }
    // The error text is already copied, so the handler can go before its file is removed.
    archive.reset();
    if (!error.isEmpty()) {
        QFile::remove(temporary);
        throw Error(QString::fromLatin1("Could not create archive \"%1\": %2")
            .arg(QDir::toNativeSeparators(filename), error));
    }
}

} // namespace KarvoTools
