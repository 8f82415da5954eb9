#include "copydirectoryoperation.h"
#include "exclusivecopy.h"

#include <common/fileutils.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace Karvo {

static const QString scFiles = QStringLiteral("files");
static const QString scForceOverwrite = QStringLiteral("forceOverwrite");

// Keeps the paths created so far, the newest first, and stores them as the
// operation's "files" however the walk ends.
class AutoPush
{
    Q_DISABLE_COPY(AutoPush)

public:
    explicit AutoPush(CopyDirectoryOperation *operation)
        : m_operation(operation)
    {
    }

    ~AutoPush()
    {
        m_operation->setValue(scFiles, m_paths);
    }

    void push(const QString &path)
    {
        m_paths.prepend(path);
    }

private:
    CopyDirectoryOperation *const m_operation;
    QStringList m_paths;
};

static QString absolutePath(const QString &argument)
{
    return QDir::isAbsolutePath(argument) ? argument : QDir::currentPath() + QLatin1Char('/') + argument;
}

// The argument's directory part made absolute: the named directory for a
// path ending with a separator, else its parent.
static QString baseDirectory(const QString &argument)
{
    const QString absolute = absolutePath(argument);
    return QDir::cleanPath(absolute.left(qMax(absolute.lastIndexOf(QLatin1Char('/')), 1)));
}

// The argument made absolute and cleaned. One that ends in ".", ".." or a
// separator names the directory it leads to and keeps a separator at its end.
static QString cleanedSource(const QString &argument)
{
    const QString absolute = absolutePath(argument);
    const QString last = absolute.section(QLatin1Char('/'), -1);
    const QString cleaned = QDir::cleanPath(absolute);
    const bool itself = last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..");
    return itself && !cleaned.endsWith(QLatin1Char('/')) ? cleaned + QLatin1Char('/') : cleaned;
}

// The path relative to base when it lies inside base, whole components
// compared; else a null text.
static QString relativeInside(const QString &base, const QString &path)
{
    if (!isPathInside(path, base))
        return QString();
    if (path == base)
        return QStringLiteral("");
    return path.mid(base.endsWith(QLatin1Char('/')) ? base.size() : base.size() + 1);
}

static QString joined(const QString &base, const QString &relative)
{
    if (relative.isEmpty())
        return base;
    return base.endsWith(QLatin1Char('/')) ? base + relative : base + QLatin1Char('/') + relative;
}

// Why the entry may not be made at destination: a link on its way, which the
// system will follow when something is written there (through the
// privileged server while rights are held through it), leads outside the
// target directory or cannot be resolved. A folder is made through a link of
// its own name, a file or a link new in its folder. Empty when it may.
static QString linkRefusal(const QString &entry, const QString &targetBase, const QString &relative,
    bool isDirectory)
{
    if (staysInside(targetBase, relative, isDirectory))
        return QString();
    const QString destination = joined(targetBase, relative);
    const QString link = isDirectory ? destination : QFileInfo(destination).path();
    if (!QFileInfo::exists(link)) {
        return CopyDirectoryOperation::tr("Cannot copy \"%1\": \"%2\" is a symbolic link that cannot be resolved.")
            .arg(QDir::toNativeSeparators(entry), QDir::toNativeSeparators(link));
    }
    return CopyDirectoryOperation::tr("Cannot copy \"%1\": \"%2\" is a symbolic link that leads outside the "
        "target directory.").arg(QDir::toNativeSeparators(entry), QDir::toNativeSeparators(link));
}

CopyDirectoryOperation::CopyDirectoryOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("CopyDirectory"));
}

void CopyDirectoryOperation::backup()
{
}

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, tr("<source> <target> [\"forceOverwrite\"]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    if (args.size() == 3 && args.at(2) != scForceOverwrite) {
        setError(InvalidArguments, tr("Invalid argument in %1: Third argument needs to be forceOverwrite, "
            "if specified.").arg(name()));
        return false;
    }
    const bool overwrite = args.size() == 3;

    const QString source = cleanedSource(args.at(0));
    const QString target = args.at(1);
    for (const QString &directory : { source, target }) {
        if (!QFileInfo(directory).isDir()) {
            setError(InvalidArguments, tr("Invalid argument in %1: Directory \"%2\" is invalid.")
                .arg(name(), QDir::toNativeSeparators(baseDirectory(directory))));
            return false;
        }
    }

    const QString sourceBase = baseDirectory(source);
    const QString targetBase = baseDirectory(target);
    AutoPush created(this);

    QDirIterator it(QDir::cleanPath(source), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = relativeInside(sourceBase, path);
        if (relative.isNull()) {
            setError(OperationFailed, tr("Cannot copy \"%1\": it lies outside the source directory \"%2\".")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(sourceBase)));
            return false;
        }
        const QString destination = joined(targetBase, relative);
        const QString refusal = linkRefusal(path, targetBase, relative, info.isDir() && !info.isSymLink());
        if (!refusal.isEmpty()) {
            setError(OperationFailed, refusal);
            return false;
        }

        if (info.isSymLink()) {
            const QString linkTarget = info.symLinkTarget();
            const QString inside = relativeInside(sourceBase, linkTarget);
            const QString newTarget = inside.isNull() ? linkTarget : joined(targetBase, inside);
            if (QFile::link(newTarget, destination)) {
                created.push(destination);
                emit outputTextChanged(destination);
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(destination)) {
                setError(InvalidArguments, tr("Cannot create directory \"%1\".")
                    .arg(QDir::toNativeSeparators(destination)));
                return false;
            }
        } else if (m_excludedFiles.contains(relative)) {
            emit outputTextChanged(destination);
        } else {
            if (overwrite && entryExists(destination)
                    && (!ZvUpdater::isReplaceable(destination) || !deleteFileNowOrLater(destination))) {
                setError(OperationFailed, tr("Failed to overwrite \"%1\".").arg(QDir::toNativeSeparators(destination)));
                return false;
            }
            QString errorText;
            if (!copyToNewFile(path, destination, &errorText)) {
                setError(OperationFailed, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(path),
                    QDir::toNativeSeparators(destination), errorText));
                return false;
            }
            created.push(destination);
            emit outputTextChanged(destination);
        }
    }
    return true;
}

void CopyDirectoryOperation::setExcludedFiles(const QSet<QString> &relativePaths)
{
    m_excludedFiles = relativePaths;
}

bool CopyDirectoryOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    if (!checkArgumentCount(2, 3))
        return false;

    QStringList remaining;
    const QStringList files = value(scFiles).toStringList();
    for (const QString &path : files) {
        if (entryExists(path) && !QFile::remove(path)) {
            remaining.append(path);
            continue;
        }
        QDir().rmdir(QFileInfo(path).absolutePath());
        emit outputTextChanged(path);
    }

    setValue(scFiles, remaining);
    if (remaining.isEmpty())
        return true;
    setError(OperationFailed, tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(remaining.first())));
    return false;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

} // namespace Karvo
