/*
 * Lets scripts open URLs, ask for standard locations and search a directory tree for files. The
 * lookups pass straight to Qt, while findFiles() gathers paths in a C++ list and then copies them
 * into a script array.
 */
#include "qdesktopservicesproxy.h"

#include "scriptengine.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace Karvo {

namespace {

// Files first, then each subdirectory in listing order; hidden entries and
// symbolic links are neither listed nor followed.
void collectFiles(const QString &path, const QString &pattern, QStringList *files)
{
    const QDir dir(path);
    const QStringList names = dir.entryList({ pattern }, QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    for (const QString &name : names)
        files->append(path + QLatin1Char('/') + name);

    // The pattern is not applied to directories, so "*.txt" still finds files below a directory
    // named "docs". Without NoDotAndDotDot the recursion would not end.
    const QStringList subdirectories = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
        QDir::NoSort);
    for (const QString &name : subdirectories)
        collectFiles(path + QLatin1Char('/') + name, pattern, files);
}

} // namespace

QDesktopServicesProxy::QDesktopServicesProxy(ScriptEngine *engine)
    : m_engine(engine)
{
}

bool QDesktopServicesProxy::openUrl(const QString &url) const
{
    QString urlText = url;
    // Pairs go first: two backslashes become one slash, where the single replacement alone would
    // give two.
    urlText.replace(QLatin1String("\\\\"), QLatin1String("/"));
    urlText.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDesktopServices::openUrl(QUrl::fromUserInput(urlText));
}

QString QDesktopServicesProxy::displayName(int location) const
{
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

QString QDesktopServicesProxy::storageLocation(int location) const
{
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

QJSValue QDesktopServicesProxy::findFiles(const QString &path, const QString &pattern)
{
    QStringList files;
    collectFiles(path, pattern, &files);
    // The array has to belong to the engine whose script receives it.
    QJSValue array = m_engine->newArray(uint(files.size()));
    for (int i = 0; i < files.size(); ++i)
        array.setProperty(quint32(i), files.at(i));
    return array;
}

} // namespace Karvo
