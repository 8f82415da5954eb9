// Times reading a generated 10,000-package catalogue with UpdatesInfo against
// a bare QXmlStreamReader pass over the same file. The peak memory of each is
// measured in a fresh copy of this program ("--peak plain|reader <file>").

#include <updater/updatesinfo.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>

namespace {

const int PackageCount = 10000;
const int Rounds = 7;

QByteArray generateCatalogue()
{
    QByteArray xml = "<Updates>\n <ApplicationName>{AnyApplication}</ApplicationName>\n"
                     " <ApplicationVersion>1.0.0</ApplicationVersion>\n";
    for (int i = 0; i < PackageCount; ++i) {
        const QByteArray number = QByteArray::number(i);
        xml += " <PackageUpdate>\n"
               "  <Name>org.example.product.component" + number + "</Name>\n"
               "  <DisplayName>Component " + number + "</DisplayName>\n"
               "  <DisplayName xml:lang=\"de\">Komponente " + number + "</DisplayName>\n"
               "  <Description>The component number " + number
             + " of the example product, with its libraries and tools.</Description>\n"
               "  <Version inheritVersionFrom=\"\">1.2." + QByteArray::number(i % 97)
             + "-1</Version>\n"
               "  <ReleaseDate>2024-03-07</ReleaseDate>\n"
               "  <Default>" + (i % 3 ? "false" : "true") + "</Default>\n"
               "  <SortingPriority>" + QByteArray::number(i % 50) + "</SortingPriority>\n"
               "  <Dependencies>org.example.product.component" + QByteArray::number(i / 2)
             + ", org.example.product.base</Dependencies>\n"
               "  <Script>installscript.qs</Script>\n"
               "  <UpdateFile CompressedSize=\"" + QByteArray::number(i * 1024)
             + "\" UncompressedSize=\"" + QByteArray::number(i * 4096) + "\" OS=\"Any\"/>\n"
               "  <DownloadableArchives>content.7z,extra.7z</DownloadableArchives>\n"
               "  <SHA1>3b5d3c7d207e37dceeedd301e35e2e58408f0e9" + QByteArray::number(i % 10)
             + "</SHA1>\n"
               " </PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

// Peak resident memory of this process, in KiB.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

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

qint64 elapsedNs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed();
}

qint64 peakInChild(const QString &mode, const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--peak"), mode, path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLongLong();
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
        out << peakMemoryKiB() << '\n';
        return 0;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Updates.xml"));
    {
        QFile file(path);
        const QByteArray xml = generateCatalogue();
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size()) {
            out << "Cannot write " << path << '\n';
            return 1;
        }
    }

    int tokens = 0;
    int entries = 0;
    qint64 plainNs = std::numeric_limits<qint64>::max();
    qint64 readerNs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < Rounds; ++round) {
        plainNs = std::min(plainNs, elapsedNs([&] { tokens = plainPass(path); }));
        ZvUpdater::UpdatesInfo info(false);
        info.setFileName(path);
        readerNs = std::min(readerNs, elapsedNs([&] { entries = readerPass(info); }));
    }

    out << "catalogue: " << PackageCount << " packages, " << QFile(path).size() / 1024
        << " KiB, " << tokens << " tokens\n";
    out << "plain QXmlStreamReader pass: " << plainNs / 1000000.0 << " ms, peak "
        << peakInChild(QStringLiteral("plain"), path) << " KiB\n";
    out << "UpdatesInfo::parseFile:      " << readerNs / 1000000.0 << " ms, peak "
        << peakInChild(QStringLiteral("reader"), path) << " KiB, " << entries << " entries\n";
    out << "ratio: " << double(readerNs) / double(plainNs) << "x (best of " << Rounds
        << " rounds each)\n";
    return entries == PackageCount ? 0 : 1;
}
