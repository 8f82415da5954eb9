// Fetches a generated 2,000-package repository, one meta archive a package,
// from a loopback server into an empty metadata cache, then again with the
// cache filled. Baselines from the same server in the same run: curl of the
// same files plus bsdtar of each archive (cold), curl of "Updates.xml" plus
// sha1sum of the cached files (warm). The peak memory of a cold fetch is
// measured in a fresh copy of this program ("--peak <repository folder>").

#include "benchutils.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "metadatajobfixture.h"

#include <archive/libarchivearchive.h>
#include <metadata/metadata.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// Sizes the generated catalogue and is also the number of package folders that fetch() demands in
// the cache, so both must use the same constant.
const int PackageCount = 2000;
const int Rounds = 5;

// The generated catalogue with a real meta archive and SHA-1 per package.
bool writeRepository(const QString &root)
{
    const QByteArray catalogue = KarvoBench::generateCatalogue(PackageCount);
    // Captures the name and the version, and ends at the first SHA1 element after them. The lazy
    // gaps may span lines, so an entry must hold all three elements in this order; one without a
    // SHA1 would run on into the next package.
    const QRegularExpression package(QStringLiteral(
        "<Name>([^<]+)</Name>.*?<Version[^>]*>([^<]+)</Version>.*?<SHA1>[^<]*</SHA1>"),
        QRegularExpression::DotMatchesEverythingOption);
    QString text = QString::fromUtf8(catalogue);
    QString result;
    // The end of the previous match in the source text. The result is built in a separate string,
    // so the match offsets stay valid although entries change.
    qsizetype last = 0;
    QTemporaryDir work;
    for (auto it = package.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        const QString packageDir = work.filePath(name);
        // The package name goes into both files, so that the content differs from package to
        // package.
        if (!KarvoTest::writeFile(packageDir + QStringLiteral("/installscript.qs"),
                                  "function Component() { /* " + name.toUtf8() + " */ }\n")
                || !KarvoTest::writeFile(packageDir + QStringLiteral("/page.ui"),
                                         "<ui version=\"4.0\"><class>" + name.toUtf8() + "</class></ui>\n")) {
            return false;
        }
        // The file name is the version with "meta.7z" directly after it: version 1.0.0 gives
        // <name>/1.0.0meta.7z below the root.
        const QString archivePath = root + QLatin1Char('/') + name + QLatin1Char('/')
            + match.captured(2) + QStringLiteral("meta.7z");
        if (!QDir().mkpath(QFileInfo(archivePath).path()))
            return false;
        Karvo::LibArchiveArchive archive(archivePath);
        if (!archive.create({ packageDir }))
            return false;
        // The checksum can only be taken once the archive exists, from its bytes as read back from
        // disk. It then replaces the generated one in this entry.
        const QByteArray sha1 = QCryptographicHash::hash(KarvoTest::readFile(archivePath),
                                                         QCryptographicHash::Sha1).toHex();
        QString entry = match.captured(0);
        entry.replace(QRegularExpression(QStringLiteral("<SHA1>[^<]*</SHA1>")),
                      QStringLiteral("<SHA1>%1</SHA1>").arg(QString::fromLatin1(sha1)));
        // Copies the text between the previous match and this one unchanged, then the edited
        // entry. With last = 100 and a match at 150 to 400, it copies 50 characters and sets last
        // to 400.
        result += text.mid(last, match.capturedStart() - last) + entry;
        last = match.capturedEnd();
    }
    // Keeps what follows the last package, such as the closing tag of the catalogue.
    result += text.mid(last);
    return KarvoTest::writeFile(root + QStringLiteral("/Updates.xml"), result.toUtf8());
}

// Returns paths that begin with the given root. Sorting makes the order independent of how the
// file system lists its folders.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// Reads each file into memory up front, so no disk reads happen while requests are served. The
// bodies also count towards the memory of the process that hosts the server.
void serveFolder(KarvoTest::HttpTestServer &server, const QString &root)
{
    const QStringList files = filesBelow(root);
    for (const QString &file : files) {
        KarvoTest::HttpTestServer::Route route;
        route.body = KarvoTest::readFile(file);
        server.setRoute("/repo/" + QDir(root).relativeFilePath(file).toUtf8(), route);
    }
}

// Waits without a time limit. A program that cannot be started, crashes or exits with a code other
// than 0 gives false.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// One curl for all the files, as a config of url and output pairs.
bool curl(const KarvoTest::HttpTestServer &server, const QStringList &paths, const QString &target)
{
    QByteArray config;
    // curl matches each output with the url before it, so the pairs must stay together. The output
    // keeps the relative path, which is why --create-dirs is needed for the package folders.
    for (const QString &path : paths) {
        config += "url = \"" + server.url(QStringLiteral("/repo/") + path).toUtf8() + "\"\n"
                  "output = \"" + (target + QLatin1Char('/') + path).toUtf8() + "\"\n";
    }
    const QString configPath = target + QStringLiteral("/curl.config");
    // The config has to be on disk before curl starts. With -f, an HTTP error counts as a failure
    // instead of being saved as a file.
    return KarvoTest::writeFile(configPath, config)
        && run(QStringLiteral("curl"), { QStringLiteral("-sf"), QStringLiteral("--create-dirs"),
                                         QStringLiteral("-K"), configPath });
}

// A cold fetch: true when every package arrived in the cache.
bool fetch(const KarvoTest::MetadataJobFixture &fixture)
{
    fixture.run();
    const QList<Karvo::Metadata *> items = fixture.job().metadata();
    // One repository is configured, so exactly one item is expected. Only its top-level folders
    // are counted, which leaves Updates.xml out of the comparison.
    return fixture.job().error() == 0 && items.count() == 1
        && QDir(items.first()->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).count() == PackageCount;
}

// Divides as floating point and keeps two decimals: 300 over 200 gives "1.50x".
QString ratio(qint64 value, qint64 base)
{
    return QString::number(double(value) / double(base), 'f', 2) + QLatin1Char('x');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.*=false\ndefault.debug=false"));
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());

    const QStringList arguments = app.arguments();
    // Handled before the repository is generated, so that the memory used for generating does not
    // raise the peak. Standard output carries just the number, and a failed fetch shows in the
    // exit code.
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--peak")) {
        KarvoTest::HttpTestServer server;
        serveFolder(server, arguments.at(2));
        KarvoTest::MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ Karvo::Repository(QUrl(server.url(QStringLiteral("/repo"))), true) });
        if (!fetch(fixture))
            return 1;
        out << KarvoBench::peakMemoryKiB() << '\n';
        return 0;
    }

    QTemporaryDir repository;
    if (!writeRepository(repository.path())) {
        out << "Cannot write the repository.\n";
        return 1;
    }
    KarvoTest::HttpTestServer server;
    serveFolder(server, repository.path());
    const Karvo::Repository remote(QUrl(server.url(QStringLiteral("/repo"))), true);
    // Relative paths of the archives and of Updates.xml. The curl baseline thereby requests the
    // same files that the server offers.
    QStringList paths;
    for (const QString &file : filesBelow(repository.path()))
        paths.append(QDir(repository.path()).relativeFilePath(file));

    std::vector<qint64> coldTimes, warmTimes, coldBaseTimes, warmBaseTimes;
    for (int round = 0; round < Rounds; ++round) {
        // A new fixture in each round gives the cold fetch its empty cache. It is set up before
        // the timer starts; the folder count inside fetch() is part of the measured time.
        KarvoTest::MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ remote });
        QElapsedTimer timer;
        timer.start();
        if (!fetch(fixture)) {
            out << "The cold fetch failed: " << fixture.job().errorString() << '\n';
            return 1;
        }
        const qint64 coldRound = timer.nsecsElapsed();
        // Runs after the cold time is taken and before the timer restarts, so it adds to neither
        // figure.
        fixture.core()->cancelMetaInfoJob();
        timer.restart();
        // The same fixture runs again, so this fetch finds the cache that the cold one filled.
        fixture.run();
        const qint64 warmRound = timer.nsecsElapsed();
        if (fixture.job().error() != 0) {
            out << "The warm fetch failed: " << fixture.job().errorString() << '\n';
            return 1;
        }
        // Listed outside the timed sections, so that the warm baseline pays for hashing and not
        // for walking the cache.
        const QStringList cached = filesBelow(fixture.job().metadata().first()->path());

        QTemporaryDir download;
        timer.restart();
        bool baseOk = curl(server, paths, download.path());
        // Starts one bsdtar for each archive, 2,000 in a round, and skips Updates.xml. After a
        // failure the remaining archives are passed over and the round is rejected below.
        for (const QString &path : std::as_const(paths)) {
            if (path.endsWith(QLatin1String(".7z"))) {
                baseOk = baseOk && run(QStringLiteral("bsdtar"), { QStringLiteral("-xf"),
                    download.filePath(path), QStringLiteral("-C"), download.path() });
            }
        }
        const qint64 coldBaseRound = timer.nsecsElapsed();
        // A separate folder keeps this download apart from the full one, whose copy of Updates.xml
        // is already in place.
        QTemporaryDir catalogue;
        timer.restart();
        baseOk = baseOk && curl(server, { QStringLiteral("Updates.xml") }, catalogue.path())
            && run(QStringLiteral("sha1sum"), cached);
        const qint64 warmBaseRound = timer.nsecsElapsed();
        if (!baseOk) {
            out << "A baseline failed.\n";
            return 1;
        }
        // Reached only when both fetches and both baselines succeeded, so the four lists stay
        // equally long and a failed round leaves no times behind.
        coldTimes.push_back(coldRound);
        warmTimes.push_back(warmRound);
        coldBaseTimes.push_back(coldBaseRound);
        warmBaseTimes.push_back(warmBaseRound);
    }
    const qint64 cold = KarvoBench::median(coldTimes);
    const qint64 warm = KarvoBench::median(warmTimes);
    const qint64 coldBase = KarvoBench::median(coldBaseTimes);
    const qint64 warmBase = KarvoBench::median(warmBaseTimes);

    out << "packages: " << PackageCount << ", medians of " << Rounds << " rounds, each side in turn\n";
    // Integer division drops the fraction, so 1,999,999 ns prints as 1 ms. The ratios are computed
    // from the nanoseconds and do not suffer from this.
    out << "cold fetch:              " << cold / 1000000 << " ms\n";
    out << "curl + bsdtar each:      " << coldBase / 1000000 << " ms (fetch " << ratio(cold, coldBase)
        << ", target 1.5x)\n";
    out << "warm fetch:              " << warm / 1000000 << " ms\n";
    out << "curl + sha1sum cached:   " << warmBase / 1000000 << " ms (fetch " << ratio(warm, warmBase)
        << ", target 2x)\n";
    // The child serves the same folder again, so this has to run while the temporary repository
    // still exists.
    out << "peak memory, cold fetch: " << KarvoBench::peakInChild({ repository.path() })
        << " KiB (target under 102400 KiB)\n";
    return 0;
}
