// Builds a local repository of 200 packages and 512 MiB of data with the
// "CreateLocalRepository" operation from a generated installer file, and
// copies one file of the same size with "cp" on the same file system, in
// turn; prints the median of five runs of each and their ratio.
//
// Usage: bench_createlocalrepository [work directory] (default: a temporary one)
//
// On ext4 without a journal every new file skips the inodes freed in the last
// minutes, so right after other runs or tests have deleted many files the
// 600 creations can cost more than the copy; give a work directory on a
// journaled file system to measure the operation itself.

#include "benchutils.h"

#include <common/binarycontent.h>
#include <common/resourcecollectionmanager.h>
#include <operations/createlocalrepositoryoperation.h>

#include <QLibraryInfo>
#include <QResource>
#include <QTemporaryDir>

using KarvoBench::out;
using KarvoBench::runProcess;

namespace {

constexpr int PackageCount = 200;
constexpr qint64 TotalBytes = 512 * 1024 * 1024;
constexpr int Runs = 5;

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("Cannot write %s", qPrintable(path));
}

// The installer's meta resources, registered under ":/metadata/": the
// catalogue and per package a description and a script.
void registerMetadata(const QString &work)
{
    const QByteArray catalogue = KarvoBench::generateCatalogue(PackageCount);
    QString entries = QStringLiteral("<file alias=\"Updates.xml\">%1</file>").arg(work + QStringLiteral("/meta/Updates.xml"));
    writeFile(work + QStringLiteral("/meta/Updates.xml"), catalogue);
    for (int i = 0; i < PackageCount; ++i) {
        const QString name = QStringLiteral("org.example.product.component%1").arg(i);
        for (const QString &file : { QStringLiteral("package.xml"), QStringLiteral("installscript.qs") }) {
            const QString path = QStringLiteral("%1/meta/%2/%3").arg(work, name, file);
            writeFile(path, QByteArray(2048, 'm'));
            entries += QStringLiteral("<file alias=\"%1/%2\">%3</file>").arg(name, file, path);
        }
    }
    const QString qrc = work + QStringLiteral("/meta.qrc");
    writeFile(qrc, QStringLiteral("<RCC><qresource prefix=\"/metadata\">%1</qresource></RCC>\n").arg(entries).toUtf8());
    const QString rcc = work + QStringLiteral("/meta.rcc");
    runProcess(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc"),
        { QStringLiteral("--binary"), QStringLiteral("--output"), rcc, qrc });
    if (!QResource::registerResource(rcc))
        qFatal("Cannot register %s", qPrintable(rcc));
}

// An installer file whose binary content holds one data archive per package,
// slices of one payload file.
QString writeInstaller(const QString &work)
{
    const QString payload = work + QStringLiteral("/payload");
    {
        QFile file(payload);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("Cannot write %s", qPrintable(payload));
        QRandomGenerator random(20261213);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < TotalBytes; written += block.size()) {
            for (char &byte : block)
                byte = char(random.bounded(256));
            if (file.write(block) != block.size())
                qFatal("Cannot write %s", qPrintable(payload));
        }
    }

    Karvo::ResourceCollectionManager manager;
    const qint64 slice = TotalBytes / PackageCount;
    for (int i = 0; i < PackageCount; ++i) {
        Karvo::ResourceCollection collection(QStringLiteral("org.example.product.component%1").arg(i).toUtf8());
        const auto resource = QSharedPointer<Karvo::Resource>::create(payload,
            Range<qint64>::fromStartAndLength(i * slice, slice));
        resource->setName(QByteArrayLiteral("1.2.0content.7z"));
        collection.appendResource(resource);
        manager.insertCollection(collection);
    }

    const QString installer = work + QStringLiteral("/installer");
    QFile out(installer);
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(4096, 'x')) != 4096)
        qFatal("Cannot write %s", qPrintable(installer));
    Karvo::BinaryContent::writeBinaryContent(&out, {}, manager, Karvo::BinaryContent::InstallerMarker,
        Karvo::BinaryContent::BinaryContentCookie);
    return installer;
}

qint64 createWithOperation(const QString &installer, const QString &repository)
{
    Karvo::CreateLocalRepositoryOperation operation(nullptr);
    operation.setArguments({ installer, repository });
    QElapsedTimer timer;
    timer.start();
    if (!operation.performOperation())
        qFatal("%s", qPrintable(operation.errorString()));
    return timer.elapsed();
}

qint64 copyWithCp(const QString &file, const QString &target)
{
    QElapsedTimer timer;
    timer.start();
    runProcess(QStringLiteral("cp"), { file, target });
    return timer.elapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString work = app.arguments().size() > 1 ? app.arguments().at(1) : temporary.path();
    QDir().mkpath(work);

    out() << "Generating " << PackageCount << " packages with " << TotalBytes / (1024 * 1024) << " MiB in " << work
          << Qt::endl;
    registerMetadata(work);
    const QString installer = writeInstaller(work);
    const QString payload = work + QStringLiteral("/payload");
    const QString repository = work + QStringLiteral("/repository");
    const QString copy = work + QStringLiteral("/copy");

    // Run in turn, so that a changing load falls on both alike.
    std::vector<qint64> operationTimes;
    std::vector<qint64> cpTimes;
    for (int run = 0; run < Runs; ++run) {
        operationTimes.push_back(createWithOperation(installer, repository));
        QDir(repository).removeRecursively();
        cpTimes.push_back(copyWithCp(payload, copy));
        QFile::remove(copy);
    }
    const auto median = [](std::vector<qint64> &times) {
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        return times[times.size() / 2];
    };
    const qint64 operation = median(operationTimes);
    const qint64 cp = median(cpTimes);
    out() << "cp " << cp << " ms; CreateLocalRepository " << operation << " ms, ratio "
          << QString::number(double(operation) / double(std::max<qint64>(cp, 1)), 'f', 3) << Qt::endl;
    return 0;
}
