// Builds an offline installer from 20 package folders with createBinary and,
// in the same run, does the same work with the reference tools: bsdtar 7z
// archives of the same trees, sha1sum, the toolkit's rcc over an equal meta
// folder and cat into one file. Prints times, their ratio and peak memory.
// The first argument scales the total size in MiB (default 200), the second
// gives the rounds of each (default 2); each round is printed as it ends.
#include "benchutils.h"

#include <common/creationtime.h>
#include <tools/kitforge.h>
#include <tools/rcc/rcc.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>

#include <sys/resource.h>

using namespace KarvoBench;

namespace {

// Both the generator and the reference loop over this count and rebuild the names package0 to
// package19 from the index, so the two must keep the same count and naming.
constexpr int PackageCount = 20;
constexpr int FilesPerPackage = 150;
// This is an absolute path, not looked up in PATH, so a system that keeps rcc elsewhere needs
// another value here.
const QString Rcc = QStringLiteral("/usr/lib/qt6/libexec/rcc");

// Even packages hold compressible text, odd ones random bytes; each has
// one sub-folder.
void generatePackages(const QString &root, qint64 totalBytes)
{
    // Integer division drops remainders. With the default 200 MiB, 209,715,200 bytes give
    // 10,485,760 per package, and 150 files of 69,905 bytes in each odd package, 10 bytes short of
    // that share.
    const qint64 perPackage = totalBytes / PackageCount;
    // The fixed seed makes every run produce the same sequence. One generator serves all odd
    // packages, so their contents differ from each other instead of repeating.
    QRandomGenerator random(7);
    for (int i = 0; i < PackageCount; ++i) {
        const QString package = QStringLiteral("%1/package%2").arg(root).arg(i);
        QDir().mkpath(package + QLatin1String("/meta"));
        QFile xml(package + QLatin1String("/meta/package.xml"));
        if (!xml.open(QIODevice::WriteOnly))
            qFatal("Cannot write %s", qPrintable(xml.fileName()));
        xml.write(QStringLiteral("<?xml version=\"1.0\"?>\n<Package><DisplayName>Package %1"
            "</DisplayName><Version>1.0</Version><ReleaseDate>2026-01-01</ReleaseDate></Package>\n")
            .arg(i).toUtf8());
        // The reference archives the data folder itself, so "sub" becomes the top entry in each
        // archive.
        const QString data = package + QLatin1String("/data/sub");
        if (i % 2 == 0) {
            generateTree(data, FilesPerPackage, perPackage);
            continue;
        }
        QDir().mkpath(data);
        for (int f = 0; f < FilesPerPackage; ++f) {
            QByteArray bytes(perPackage / FilesPerPackage, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            QFile file(QStringLiteral("%1/random%2.bin").arg(data).arg(f));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                qFatal("Cannot write %s", qPrintable(file.fileName()));
        }
    }
}

// Runs the program; with a peak to raise, under /usr/bin/time, which reports
// the child's own peak (a fork of this process would inherit ours).
void runReference(const QString &program, const QStringList &arguments, qint64 *peakKiB)
{
    // The timed rounds pass no peak and so start the tools directly, without the extra wrapper
    // process.
    if (!peakKiB) {
        runProcess(program, arguments);
        return;
    }
    QTemporaryFile report;
    if (!report.open())
        qFatal("Cannot create a temporary file");
    // The wrapper writes the peak resident size in KiB (%M) to the report by name, so the figure
    // stays apart from the tool's own output. The handle opened above is still at the start of the
    // file and reads it back afterwards.
    runProcess(QStringLiteral("/usr/bin/time"), QStringList{ QStringLiteral("-f"), QStringLiteral("%M"),
        QStringLiteral("-o"), report.fileName(), program } + arguments);
    *peakKiB = std::max(*peakKiB, report.readAll().trimmed().toLongLong());
}

// The reference: the same steps with the command-line tools; with a peak,
// the largest child's peak is kept there.
void reference(const QString &packages, const QString &work, const QString &templateFile,
    qint64 *peakKiB = nullptr)
{
    const QString archives = work + QLatin1String("/archives");
    // The function runs once per round in the same work folder, so each call starts without the
    // archives of the call before.
    QDir(archives).removeRecursively();
    QDir().mkpath(archives);
    // The order of this list is the order of the bytes in the joined file: the template, the 20
    // archives, then meta.rcc, 22 parts in all.
    QStringList parts = { templateFile };
    for (int i = 0; i < PackageCount; ++i) {
        const QString archive = QStringLiteral("%1/package%2.7z").arg(archives).arg(i);
        // Changing into the data folder and packing "." keeps the entry names relative, free of
        // the temporary path.
        runReference(QStringLiteral("bsdtar"), { QStringLiteral("--format"), QStringLiteral("7zip"),
            QStringLiteral("-cf"), archive, QStringLiteral("-C"),
            QStringLiteral("%1/package%2/data").arg(packages).arg(i), QStringLiteral(".") }, peakKiB);
        runReference(QStringLiteral("sha1sum"), { archive }, peakKiB);
        parts.append(archive);
    }
    const QString meta = work + QLatin1String("/meta");
    // QFile::copy does not overwrite an existing file, so the copies of an earlier round must go
    // first. This also removes the old meta.qrc.
    QDir(meta).removeRecursively();
    for (int i = 0; i < PackageCount; ++i) {
        const QString target = QStringLiteral("%1/package%2").arg(meta).arg(i);
        QDir().mkpath(target);
        QFile::copy(QStringLiteral("%1/package%2/meta/package.xml").arg(packages).arg(i),
            target + QLatin1String("/package.xml"));
    }
    // The project is written only after all the package.xml copies are in place, since it is built
    // from the contents of this folder.
    const QString project = meta + QLatin1String("/meta.qrc");
    if (KarvoTools::createProject(project, meta) != 0)
        qFatal("Cannot write the resource project");
    runReference(Rcc, { QStringLiteral("-binary"), QStringLiteral("-o"),
        work + QLatin1String("/meta.rcc"), project }, peakKiB);
    parts.append(work + QLatin1String("/meta.rcc"));
    // The first word after the script becomes $0, so the extra "cat" fills that place and "$@"
    // begins with the template. Without it the template would be missing from the joined file.
    runReference(QStringLiteral("sh"), QStringList{ QStringLiteral("-c"),
        QStringLiteral("cat \"$@\" > \"%1/reference\"").arg(work), QStringLiteral("cat") } + parts, peakKiB);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Debug messages of all categories are switched off, so that printing them does not add to the
    // measured times.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Text that is not a number converts to 0 here, while the round count below is raised to at
    // least 1.
    const qint64 totalMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 2;

    QTemporaryDir work;
    const QString packages = work.filePath(QStringLiteral("packages"));
    out() << "Generating " << PackageCount << " packages, about " << totalMiB << " MiB..." << Qt::endl;
    // The shift turns MiB into bytes: 200 becomes 209,715,200.
    generatePackages(packages, totalMiB << 20);
    const QString config = work.filePath(QStringLiteral("config.xml"));
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly))
        qFatal("Cannot write the configuration");
    configFile.write("<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0"
                     "</Version></Installer>\n");
    // Closing flushes QFile's buffer, so the whole configuration is on disk before createBinary is
    // given its path. The template is closed for the same reason.
    configFile.close();
    const QString templateFile = work.filePath(QStringLiteral("template"));
    QFile templ(templateFile);
    if (!templ.open(QIODevice::WriteOnly))
        qFatal("Cannot write the template");
    // The template is 4 MiB of filler followed by the creation time field. The reference puts the
    // same file first in its output, so both sides carry these bytes.
    templ.write(QByteArray(4 << 20, 'x') + Karvo::creationTimeField());
    templ.close();

    KarvoTools::KitforgeArgs args;
    args.configFile = config;
    args.templateFile = templateFile;
    args.packageDirectories = QStringList{ packages };
    args.target = work.filePath(QStringLiteral("installer"));

    // Both sides work from the same package folders and template. The times are divided by
    // 1,000,000 for printing as ms, while the ratio uses the undivided values.
    const auto [ours, theirs] = mediansInTurn(rounds, [&] {
        QString error;
        if (KarvoTools::createBinary(args, error) != 0)
            qFatal("createBinary failed: %s", qPrintable(error));
    }, [&] { reference(packages, work.path(), templateFile); }, [](int round, qint64 ours, qint64 theirs) {
        out() << "round " << round + 1 << ": createBinary " << ours / 1000000 << " ms, reference "
              << theirs / 1000000 << " ms, ratio " << double(ours) / double(theirs) << Qt::endl;
    });

    struct rusage children;
    // This is read before the extra reference run below, so it covers only children that have
    // already ended and been waited for, not those started under /usr/bin/time.
    getrusage(RUSAGE_CHILDREN, &children);
    qint64 referencePeak = 0;
    // The peak is measured in a run of its own, whose time is not taken, so the wrapper does not
    // affect the medians. It also rewrites the reference file whose size is printed below.
    reference(packages, work.path(), templateFile, &referencePeak);
    out() << "createBinary: " << ours / 1000000 << " ms, "
          << QFileInfo(args.target).size() << " bytes, peak " << peakMemoryKiB() << " KiB" << Qt::endl;
    out() << "reference:    " << theirs / 1000000 << " ms, "
          << QFileInfo(work.filePath(QStringLiteral("reference"))).size()
          << " bytes, largest child peak " << referencePeak << " KiB (/usr/bin/time, untimed round; "
          << children.ru_maxrss << " KiB by getrusage, which counts the memory a child inherits through fork)"
          << Qt::endl;
    out() << "time ratio: " << double(ours) / double(theirs) << " (median of " << rounds << " rounds each)"
          << Qt::endl;
    return 0;
}
