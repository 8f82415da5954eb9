#ifndef KARVO_FILEUTILS_H
#define KARVO_FILEUTILS_H

#include <QDir>
#include <QFileDevice>
#include <QString>
#include <QStringList>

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

void removeFiles(const QString &path, bool ignoreErrors = false);
void removeDirectory(const QString &path, bool ignoreErrors = false);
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
bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);
QString replacePath(const QString &path, const QString &before, const QString &after,
                    bool cleanPath = true);
bool isInBundle(const QString &path, QString *bundlePath = nullptr);
void replaceHighDpiImage(QString &image);

void showInGraphicalShell(const QString &path);
bool openProcessDetached(const QString &program, const QStringList &arguments);
void mkalias(const QString &from, const QString &to);

void trimmedCopyConfigData(const QString &source, const QString &target,
                           const QStringList &elementsToRemoveTags);
void copyConfigChildElements(QDomDocument &dom, const QDomNodeList &objects,
                             const QString &sourceDir, const QString &targetDir);

} // namespace Karvo

#endif // KARVO_FILEUTILS_H
