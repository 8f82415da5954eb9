#include "workerthread.h"

#include "extractarchiveoperation.h"

#include <common/fileutils.h>
#include <common/globals.h>
#include <common/loggingutils.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Karvo {

WorkerThread::WorkerThread(ExtractArchiveOperation *operation, const QStringList &files)
    : m_files(files)
    , m_operation(operation)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

static qsizetype componentCount(const QString &path)
{
    return QDir::fromNativeSeparators(path).split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
}

static void warnSkipped(const QString &path)
{
    qCWarning(lcInstallerInstallLog).noquote() << ExtractArchiveOperation::tr(
        "Not removing \"%1\": it lies outside the installation.").arg(QDir::toNativeSeparators(path));
}

void WorkerThread::run()
{
    const bool veryVerbose = LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose;
    const qsizetype count = m_files.size();
    QStringList directories;
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = m_files.at(i);
        if (veryVerbose)
            emit currentFileChanged(QDir::toNativeSeparators(path));
        emit progressChanged(double(i + 1) / double(count));

        const QFileInfo info(path);
        if (info.isSymLink() || info.isFile()) {
            if (m_operation->mayRemove(path, false))
                m_operation->deleteFileNowOrLater(info.absoluteFilePath());
            else
                warnSkipped(path);
        } else if (info.isDir()) {
            directories.append(path);
        }
    }

    // Deepest first; the same depth in ascending order.
    std::sort(directories.begin(), directories.end(), [](const QString &left, const QString &right) {
        const qsizetype leftCount = componentCount(left);
        const qsizetype rightCount = componentCount(right);
        return leftCount != rightCount ? leftCount > rightCount : left < right;
    });
    for (const QString &directory : std::as_const(directories)) {
        if (!m_operation->mayRemove(directory, true)) {
            warnSkipped(directory);
            continue;
        }
        removeSystemGeneratedFiles(directory);
        QDir().rmdir(directory);
    }
}

} // namespace Karvo
