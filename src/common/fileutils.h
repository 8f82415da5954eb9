#ifndef KARVO_FILEUTILS_H
#define KARVO_FILEUTILS_H

#include <QDir>
#include <QFileDevice>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QDomNodeList;
class QFile;
class QFileInfo;
class QSaveFile;
class QUrl;
QT_END_NAMESPACE

namespace Karvo {

enum DefaultFilePermissions {
    PlainFile = 0x6644,
    ExecutableFile = 0x7755
};

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions);
bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions);

QString humanReadableSize(const qint64 &size, int precision = 2);

// Writes data to a save file opened unbuffered and commits it. False when a
// byte is missing or the commit fails; the old file then stays whole.
bool writeAndCommit(QSaveFile *file, const QByteArray &data);

// Where writing a file by one rename stopped.
enum class CommitResult {
    Committed,
    OpenFailed,
    WriteFailed
};

// Replaces fileName by data in one rename of a new file written beside it, so
// the old file stays whole until the new one is complete; a link at fileName
// is replaced, never written through. The new file gets permissions when
// given, else the mode of the regular file it replaces. While rights are held
// through the privileged server the new file is made, renamed and removed
// there. On failure errorString holds the reason.
CommitResult writeAndCommit(const QString &fileName, const QByteArray &data, QString *errorString,
    std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// path plus "." and six random characters: a name for a new file beside path.
QString nameBeside(const QString &path);
// Opens a new file beside path for writing, created exclusively with
// permissions (less the umask), by default readable by its owner only;
// through the privileged server while rights are held through it. On failure
// errorString holds the reason.
bool openFileBeside(QFile *file, const QString &path, QString *errorString,
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);
// Renames from over to in one step, through the privileged server while
// rights are held through it. On failure errorString holds the reason.
bool renameOverwrite(const QString &from, const QString &to, QString *errorString);

// One directory removed when empty, or made (with the parents it lacks when
// asked), through the privileged server while rights are held through it;
// on failure errorString holds the system's reason.
bool removeEmptyDirectory(const QString &path, QString *errorString);
bool createDirectory(const QString &path, QString *errorString, bool withParents = false);
// A symbolic link at path holding text as it is, made through the privileged
// server while rights are held through it. The server takes names only as
// absolute paths, so there a relative text becomes the path it names from the
// link's directory. On failure errorString holds the reason.
bool createSymbolicLink(const QByteArray &text, const QString &path, QString *errorString);

// The directories below path that hold a mount of their own (another file
// system, or a folder mounted again), as this process sees them, spelled from
// path made absolute and clean. A removal never enters them.
QSet<QString> mountPointsBelow(const QString &path);

void removeFiles(const QString &path, bool ignoreErrors = false);
// Stays on the file system of path: a directory below it that holds another
// mount stays, and is a failure.
void removeDirectory(const QString &path, bool ignoreErrors = false);
// Whatever stands at path goes: a directory with its tree, or a file, link
// or other entry by itself (never what a link points to). Nothing at path is
// no error.
void removePath(const QString &path, bool ignoreErrors = false);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
void removeSystemGeneratedFiles(const QString &path);

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);
void moveDirectoryContents(const QString &sourceDir, const QString &targetDir);
void mkdir(const QString &path);
void mkpath(const QString &path);
bool createDirectoryWithParents(const QString &path);

QString generateSuffix();
QString generateTemporaryFileName(const QString &templ = QString());
QDir generateTemporaryDirectory(const QString &templ = QString());

qint64 fileSize(const QFileInfo &fileInfo);
// Opens the regular file at path, a link to one followed, for reading on
// file; a FIFO, socket or device there is refused without waiting on it.
// On failure errorString holds the reason.
bool openRegularFile(QFile *file, const QString &path, QString *errorString);
// The whole of a record the installer keeps (a settings or network file, a
// manifest): a regular file, a link to one followed, of at most
// MaxXmlFileSize bytes. Anything else there, or a larger file, is refused
// without reading it, with the reason in errorString.
bool readRecordFile(const QString &path, QByteArray *data, QString *errorString);
// True for anything at the path, a dangling symbolic link included.
bool entryExists(const QString &path);
bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);
QString replacePath(const QString &path, const QString &before, const QString &after,
                    bool cleanPath = true);
// Whether path is directory or lies below it, whole components compared:
// "/opt/app" does not hold "/opt/app2". Neither is cleaned or resolved; an
// empty directory holds nothing.
bool isPathInside(const QString &path, const QString &directory);
bool isInBundle(const QString &path, QString *bundlePath = nullptr);
void replaceHighDpiImage(QString &image);

void showInGraphicalShell(const QString &path);
bool openProcessDetached(const QString &program, const QStringList &arguments);
void mkalias(const QString &from, const QString &to);

// The name a file of the configuration gets in its copy: the path relative
// to the configuration's folder with every "\", "/", "." and ":" made "_".
QString flatFileName(const QString &path);
void trimmedCopyConfigData(const QString &source, const QString &target,
                           const QStringList &elementsToRemoveTags);
void copyConfigChildElements(QDomDocument &dom, const QDomNodeList &objects,
                             const QString &sourceDir, const QString &targetDir);

} // namespace Karvo

#endif // KARVO_FILEUTILS_H
