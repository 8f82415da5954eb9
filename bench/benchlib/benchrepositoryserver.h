#ifndef BENCHREPOSITORYSERVER_H
#define BENCHREPOSITORYSERVER_H

#include "benchinstaller.h"
#include "httptestserver.h"

#include <QDirIterator>

// Serving a repository on loopback from a process of its own, for the
// benchmarks that run the built installer against an HTTP repository; their
// targets compile tests/testlib/httptestserver.cpp.

namespace KarvoBench {

// Serves the repository from memory until stopped: run as a process of its
// own ("--serve <repository>"), so that neither side waits for the server and
// the memory it holds counts for no one else (a child forked from a large
// process starts with that size). Prints its URL.
inline int serveRepository(const QString &repository)
{
    KarvoTest::HttpTestServer server;
    QDirIterator it(repository, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("Cannot read %s", qPrintable(file.fileName()));
        KarvoTest::HttpTestServer::Route route;
        route.body = file.readAll();
        server.setRoute('/' + QDir(repository).relativeFilePath(file.fileName()).toUtf8(), route);
    }
    out() << server.url(QString()) << Qt::endl;
    return QCoreApplication::exec();
}

// When this program was started as the server ("--serve <repository>"): serves
// and returns the exit code; else -1.
inline int serveWhenAsked()
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--serve"))
        return serveRepository(arguments.at(2));
    return -1;
}

// Starts this program again as the server of the repository; returns its URL.
inline QString startRepositoryServer(QProcess *server, const QString &repository)
{
    server->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--serve"), repository });
    if (!server->waitForReadyRead(60000))
        qFatal("The repository server did not start: %s", server->readAllStandardError().constData());
    return QString::fromUtf8(server->readLine().trimmed());
}

// The archives of the repository, one path a line, in "archives.txt" in the
// work directory; returns its path.
inline QString listRepositoryArchives(const QDir &work, const QString &repository)
{
    QByteArray list;
    QDirIterator it(repository, { QStringLiteral("*.tar.gz") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        list += QDir(repository).relativeFilePath(it.next()).toUtf8() + '\n';
    const QString file = work.filePath(QStringLiteral("archives.txt"));
    writeText(file, list);
    return file;
}

} // namespace KarvoBench

#endif // BENCHREPOSITORYSERVER_H
