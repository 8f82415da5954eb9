#ifndef METAARCHIVEFIXTURE_H
#define METAARCHIVEFIXTURE_H

#include "fixturefiles.h"
#include "httptestserver.h"
#include "metadatafixture.h"

#include <archive/libarchivearchive.h>

#include <QMap>
#include <QTemporaryDir>

namespace KarvoTest {

// An archive of the files (path to content) below one directory, made with
// libarchive in the format the name's suffix chooses.
inline QByteArray archiveOf(const QString &name, const QMap<QString, QByteArray> &files)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("content"));
    QStringList tops;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(root + QLatin1Char('/') + it.key(), it.value()))
            return QByteArray();
        const QString top = root + QLatin1Char('/') + it.key().section(QLatin1Char('/'), 0, 0);
        if (!tops.contains(top))
            tops.append(top);
    }
    const QString path = dir.filePath(name);
    Karvo::LibArchiveArchive archive(path);
    if (!archive.create(tops))
        return QByteArray();
    return readFile(path);
}

// A "PackageUpdate" entry with meta files and the given SHA-1.
inline QByteArray packageEntry(const QByteArray &name, const QByteArray &sha1)
{
    return "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version><SHA1>" + sha1
        + "</SHA1><Script>script.qs</Script></PackageUpdate>";
}

inline void serve(HttpTestServer &server, const QByteArray &path, const QByteArray &body)
{
    HttpTestServer::Route route;
    route.body = body;
    server.setRoute(path, route);
}

// The requests for paths that end with the suffix.
inline int requestCount(const HttpTestServer &server, const QByteArray &suffix)
{
    int count = 0;
    const QList<HttpTestServer::Request> requests = server.requests();
    for (const HttpTestServer::Request &request : requests)
        count += request.path.endsWith(suffix) ? 1 : 0;
    return count;
}

} // namespace KarvoTest

#endif // METAARCHIVEFIXTURE_H
