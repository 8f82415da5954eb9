#include "benchutils.h"

#include <common/errors.h>
#include <tools/depotmill.h>
#include <tools/kitforge.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QRegularExpression>
#include <QThread>

#include <sys/resource.h>

using namespace KarvoBench;

namespace {

const int scComponents = 50;
const int scFilesPerComponent = 60;
const qint64 scBytesPerComponent = 4 * 1024 * 1024;

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("Cannot write %s", qPrintable(path));
}

// Package folders of scComponents components, all installed by default.
QString generatePackages(const QDir &work)
{
    const QString packages = work.filePath(QStringLiteral("packages"));
    out() << "Generating " << scComponents << " components of " << scFilesPerComponent << " files, about "
          << scComponents * scBytesPerComponent / (1024 * 1024) << " MiB" << Qt::endl;
    for (int i = 0; i < scComponents; ++i) {
        const QString name = QStringLiteral("org.bench.component%1").arg(i);
        const QDir package(packages + QLatin1Char('/') + name);
        package.mkpath(QStringLiteral("meta"));
        writeText(package.filePath(QStringLiteral("meta/package.xml")),
            "<?xml version=\"1.0\"?>\n<Package><DisplayName>Component</DisplayName>"
            "<Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate>"
            "<Default>true</Default></Package>\n");
        generateTree(package.filePath(QStringLiteral("data/") + name), scFilesPerComponent,
            scBytesPerComponent);
    }
    return packages;
}

void buildRepositoryAndInstaller(const QDir &work, const QString &packages)
{
    const KarvoTools::RepositoryInfo info{ { packages }, {}, work.filePath(QStringLiteral("repository")) };
    QStringList filter;
    KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
        KarvoTools::Exclude, false, {});
    const QTemporaryDir meta;
    KarvoTools::createRepository(info, &collected, meta.path(), true, false, QStringLiteral("7z"),
        Karvo::AbstractArchive::Fastest);

    const QString config = work.filePath(QStringLiteral("config.xml"));
    writeText(config, "<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0.0</Version>"
        "<TargetDir>@HomeDir@/Bench</TargetDir><MaintenanceToolName>benchtool</MaintenanceToolName>"
        "</Installer>\n");
    KarvoTools::KitforgeArgs args;
    args.configFile = config;
    args.templateFile = QStringLiteral(TOLVANE_INSTALLER_TEMPLATE);
    args.target = work.filePath(QStringLiteral("bench-installer"));
    args.packageDirectories = { packages };
    args.onlineOnly = true;
    QString message;
    if (KarvoTools::createBinary(args, message) != 0)
        qFatal("%s", qPrintable(message));
}

// The repository served by python3 on loopback; returns its port.
quint16 serve(QProcess *server, const QString &repository)
{
    server->setProcessChannelMode(QProcess::MergedChannels);
    server->start(QStringLiteral("python3"), { QStringLiteral("-u"), QStringLiteral("-m"),
        QStringLiteral("http.server"), QStringLiteral("0"), QStringLiteral("--bind"),
        QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), repository });
    const QRegularExpression serving(QStringLiteral("port (\\d+)"));
    QByteArray output;
    while (server->waitForReadyRead(10000)) {
        output += server->readAll();
        const QRegularExpressionMatch match = serving.match(QString::fromLatin1(output));
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
    }
    qFatal("The repository server did not start: %s", output.constData());
}

// The same work without the installer: each archive and its ".sha1" fetched
// with curl, checked with sha1sum and unpacked with bsdtar.
QString rawPipeline(const QString &repository, const QString &url, const QString &target)
{
    QString script = QStringLiteral("set -e\nmkdir -p '%1'\ncd \"$(mktemp -d)\"\n").arg(target);
    QDirIterator it(repository, { QStringLiteral("*.7z") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("meta.7z")))
            continue;
        const QString relative = QDir(repository).relativeFilePath(path);
        script += QStringLiteral("curl -sSf -o a.7z '%1/%2'\ncurl -sSf -o a.sha1 '%1/%2.sha1'\n"
            "echo \"$(cut -c1-40 a.sha1)  a.7z\" | sha1sum -c --quiet\nbsdtar -xf a.7z -C '%3'\n")
            .arg(url, relative, target);
    }
    return script;
}

qint64 childrenPeakKiB()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QTemporaryDir temporary;
    const QDir work = workDirectory(temporary);
    qputenv("HOME", work.filePath(QStringLiteral("home")).toLocal8Bit());
    try {
        buildRepositoryAndInstaller(work, generatePackages(work));
    } catch (const Karvo::Error &error) {
        qFatal("%s", qPrintable(error.message()));
    }

    QProcess server;
    const QString repository = work.filePath(QStringLiteral("repository"));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(serve(&server, repository));

    const qint64 installer = timedMs([&] {
        runProcess(work.filePath(QStringLiteral("bench-installer")), { QStringLiteral("--set-temp-repository"),
            url, QStringLiteral("--root"), work.filePath(QStringLiteral("installed")),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") });
    });
    const qint64 installerPeak = childrenPeakKiB();
    const qint64 raw = timedMs([&] {
        runProcess(QStringLiteral("bash"), { QStringLiteral("-c"),
            rawPipeline(repository, url, work.filePath(QStringLiteral("raw"))) });
    });
    server.kill();
    server.waitForFinished();

    out() << "headless install: " << installer << " ms, peak memory " << installerPeak << " KiB" << Qt::endl;
    out() << "raw pipeline (curl, sha1sum, bsdtar): " << raw << " ms" << Qt::endl;
    out() << "ratio: " << ratio(installer, raw) << " (target: within 1.5)" << Qt::endl;
    return 0;
}
