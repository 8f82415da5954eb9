// Times reading a generated 10,000-package catalogue with UpdatesInfo against
// a bare QXmlStreamReader pass over the same file, in turn. The peak memory of each is
// measured in a fresh copy of this program ("--peak plain|reader <file>").

#include "benchutils.h"

#include <updater/updatesinfo.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace {

const int PackageCount = 10000;
const int Rounds = 11;

int plainPass(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&file);
    int tokens = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        ++tokens;
    }
    return tokens;
}

// Reads the catalogue into info and returns its entry count, -1 when invalid.
int readerPass(ZvUpdater::UpdatesInfo &info)
{
    info.parseFile();
    return info.isValid() ? info.updateInfoCount() : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--peak")) {
        const QString &path = arguments.at(3);
        ZvUpdater::UpdatesInfo info(false);
        info.setFileName(path);
        const bool plain = arguments.at(2) == QLatin1String("plain");
        if (plain ? plainPass(path) <= 0 : readerPass(info) != PackageCount)
            return 1;
        out << KarvoBench::peakMemoryKiB() << '\n';
        return 0;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Updates.xml"));
    {
        QFile file(path);
        const QByteArray xml = KarvoBench::generateCatalogue(PackageCount);
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size()) {
            out << "Cannot write " << path << '\n';
            return 1;
        }
    }

    // Each side in turn, so that a changing load falls on both alike; the
    // result is dropped outside the timing.
    int tokens = 0;
    int entries = 0;
    std::vector<qint64> plainTimes;
    std::vector<qint64> readerTimes;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        tokens = plainPass(path);
        plainTimes.push_back(timer.nsecsElapsed());
        ZvUpdater::UpdatesInfo info(false);
        info.setFileName(path);
        timer.restart();
        entries = readerPass(info);
        readerTimes.push_back(timer.nsecsElapsed());
    }
    const qint64 plainNs = KarvoBench::median(plainTimes);
    const qint64 readerNs = KarvoBench::median(readerTimes);

    out << "catalogue: " << PackageCount << " packages, " << QFile(path).size() / 1024
        << " KiB, " << tokens << " tokens\n";
    out << "plain QXmlStreamReader pass: " << plainNs / 1000000.0 << " ms, peak "
        << KarvoBench::peakInChild({ QStringLiteral("plain"), path }) << " KiB\n";
    out << "UpdatesInfo::parseFile:      " << readerNs / 1000000.0 << " ms, peak "
        << KarvoBench::peakInChild({ QStringLiteral("reader"), path }) << " KiB, " << entries
        << " entries\n";
    out << "ratio: " << double(readerNs) / double(plainNs) << "x (medians of " << Rounds
        << " rounds, each side in turn)\n";
    return entries == PackageCount ? 0 : 1;
}
