#include "mkdiroperation.h"

#include <common/fileutils.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace ZvUpdater {

static const QString scCreatedDir = QStringLiteral("createddir");

// Removes a directory tree as far as it may: files and symbolic links only
// with force, a link always as a link. A directory that does not exist
// counts as removed. A directory that holds another mount (one of
// mountPoints) is not entered and goes to left.
static bool removeDirectory(const QString &path, QString *errorText, bool force, const QStringList &ignoreList,
    const QSet<QString> &mountPoints, QStringList *left)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;

    const QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QFileInfoList entries = info.isSymLink() ? QFileInfoList() : QDir(path).entryInfoList(filters);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isDir()) {
            if (force && !ignoreList.contains(entry.absoluteFilePath()) && !QFile::remove(entry.absoluteFilePath()))
                return false;
        } else if (mountPoints.contains(entry.absoluteFilePath())) {
            left->append(entry.absoluteFilePath());
        } else {
            removeDirectory(entry.absoluteFilePath(), errorText, force, ignoreList, mountPoints, left);
        }
    }

    Karvo::removeSystemGeneratedFiles(path);
    QString reason;
    if (Karvo::removeEmptyDirectory(path, &reason))
        return true;
    if (!ignoreList.isEmpty() && QDir(path).entryList(filters).size() == ignoreList.size())
        return true;
    *errorText = reason;
    return false;
}

MkdirOperation::MkdirOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Mkdir"));
}

// The directory the operation makes: its argument absolute and cleaned, so
// that "a/../b" records and creates b and never names a.
static QString directoryPath(const QString &argument)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(argument)).absoluteFilePath());
}

// Records the topmost directory that performing will create.
void MkdirOperation::backup()
{
    const QString path = directoryPath(arguments().value(0));

    QString createdDir;
    for (int i = 1; ; ++i) {
        const QString candidate = path.section(QLatin1Char('/'), 0, i);
        if (!QFileInfo::exists(candidate)) {
            createdDir = candidate;
            break;
        }
        if (candidate == path) {
            createdDir = QDir::rootPath();
            break;
        }
    }
    setValue(scCreatedDir, createdDir);
}

bool MkdirOperation::performOperation()
{
    if (!checkArgumentCount(1, 3))
        return false;

    const QString path = arguments().at(0);
    QString reason;
    if (!Karvo::createDirectory(directoryPath(path), &reason, true)) {
        setError(OperationFailed, tr("Cannot create directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString dirName = directoryToRemove();
    if (QDir::cleanPath(dirName) == QDir::rootPath() || !QFileInfo::exists(dirName))
        return true;

    QString errorText;
    QStringList left;
    const bool removed = removeDirectory(dirName, &errorText, value(QStringLiteral("forceremoval")).toBool(),
        QStringList(), Karvo::mountPointsBelow(dirName), &left);
    for (const QString &path : std::as_const(left))
        addPathNotRemoved(path);
    if (removed)
        return true;
    setError(OperationFailed, tr("Cannot remove directory \"%1\": %2").arg(QDir::toNativeSeparators(dirName),
        errorText));
    return false;
}

// The recorded topmost directory, resolved against the target directory,
// else the argument; the argument itself for an "uninstall-only" operation.
QString MkdirOperation::directoryToRemove() const
{
    if (value(QStringLiteral("uninstall-only")).toBool())
        return directoryPath(arguments().value(0));
    QString dirName = value(scCreatedDir).toString();
    // Without a target directory the marker would become the root.
    const QString targetDir = packageManager() ? packageManager()->value(QStringLiteral("TargetDir")) : QString();
    if (!targetDir.isEmpty())
        dirName = Karvo::replacePath(dirName, QStringLiteral("@RELOCATABLE_PATH@"), targetDir);
    return dirName.isEmpty() ? directoryPath(arguments().value(0)) : dirName;
}

bool MkdirOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
