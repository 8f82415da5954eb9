// Times writing the maintenance tool's data file with 100,000 operations and
// reading it back by constructing a maintenance-tool core over it, against
// writing the same operation texts into one buffer and parsing each once as
// a DOM document; each pair runs in turn and the medians are compared.

#include "benchutils.h"
#include "embeddedconfig.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <updater/copyoperation.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <vector>

namespace {

// Spread over the 1,000 component names used below, this gives each component 100 operations. The
// check after the timings compares the number of operations read back with this constant.
const int OperationCount = 100000;
const int Rounds = 5;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the Qt messages from here on, so that the time spent printing log lines does not enter
    // the measurements.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QTextStream out(stdout);

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    QTemporaryDir target;
    if (!config.isValid() || !target.isValid())
        qFatal("Cannot prepare the core: %s", qPrintable(config.errorString()));
    // The writing core and each reading core get the same parameters. /dev/null is not a
    // directory, so no log file can be created below it.
    const QHash<QString, QString> params = { { QStringLiteral("TargetDir"), target.path() },
        { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt") } };
    Karvo::PackageManagerCore writer(Karvo::BinaryContent::InstallerMarker, {}, QString(),
        QLatin1String(Karvo::Protocol::DefaultSocket), QLatin1String(Karvo::Protocol::StandardKey),
        Karvo::Protocol::ProductionMode, params, true);

    // Owns the operations, while the list next to it holds plain pointers to them. Growing the
    // vector moves the smart pointers but not the objects, so pointers taken earlier stay valid.
    // The owner has to live until the last write.
    std::vector<std::unique_ptr<ZvUpdater::CopyOperation>> owned;
    QList<Karvo::Operation *> operations;
    for (int i = 0; i < OperationCount; ++i) {
        owned.push_back(std::make_unique<ZvUpdater::CopyOperation>(nullptr));
        // The paths are only strings, and this loop creates no such files. For i = 1234 the
        // arguments end in source/file1234 and bin/file1234, and the component name ends in
        // component234.
        owned.back()->setArguments({ QStringLiteral("%1/source/file%2").arg(target.path()).arg(i),
            QStringLiteral("%1/bin/file%2").arg(target.path()).arg(i) });
        owned.back()->setValue(QStringLiteral("component"),
            QStringLiteral("org.example.product.component%1").arg(i % 1000));
        operations.append(owned.back().get());
    }

    const QString dataFile = target.filePath(QStringLiteral("maintenancetool.dat"));
    Karvo::PackageManagerCorePrivate *d = Karvo::PackageManagerCorePrivate::get(&writer);
    QFile empty;
    // Each run writes to the same path, and the reading side later opens what the last run left
    // there. The file is closed when the lambda returns, so flushing it is part of the run.
    const auto writeData = [&] {
        QFile file(dataFile);
        Karvo::openForWrite(&file);
        d->writeMaintenanceToolBinaryData(&file, &empty, operations, Karvo::BinaryLayout());
        // The cookie follows the operation data and is the same value that the reading side passes
        // to readBinaryContent().
        Karvo::appendInt64(&file, qint64(Karvo::BinaryContent::DataFileCookie));
    };

    QList<QString> texts;
    const auto writeTexts = [&] {
        // The texts outlive the run because parseTexts needs them. Without clearing, each further
        // run would add another 100,000 and the parser would be timed on too many.
        texts.clear();
        QByteArray all;
        for (const Karvo::Operation *operation : std::as_const(operations)) {
            texts.append(operation->toXml().toString(1));
            all += texts.constLast().toUtf8();
        }
        QFile file(target.filePath(QStringLiteral("buffer")));
        Karvo::openForWrite(&file);
        Karvo::blockingWrite(&file, all);
    };
    const auto [write, buffer] = KarvoBench::mediansInTurn(Rounds, writeData, writeTexts);

    qsizetype readBack = 0;
    // A run covers opening the file, reading the blobs, and building and destroying the core. It
    // needs the file from writeData, so this pair can only run after the first one.
    const auto readData = [&] {
        QFile file(dataFile);
        Karvo::openForRead(&file);
        QList<Karvo::OperationBlob> blobs;
        Karvo::BinaryContent::readBinaryContent(&file, &blobs, nullptr, nullptr,
            Karvo::BinaryContent::DataFileCookie);
        Karvo::PackageManagerCore tool(Karvo::BinaryContent::UninstallerMarker, blobs, dataFile,
            QLatin1String(Karvo::Protocol::DefaultSocket), QLatin1String(Karvo::Protocol::StandardKey),
            Karvo::Protocol::ProductionMode, params, true);
        readBack = Karvo::PackageManagerCorePrivate::get(&tool)->performedOperations.size();
    };
    const auto parseTexts = [&] {
        for (const QString &text : std::as_const(texts)) {
            QDomDocument document;
            document.setContent(text);
        }
    };
    const auto [read, parse] = KarvoBench::mediansInTurn(Rounds, readData, parseTexts);
    // Holds the count from the last reading run. A mismatch aborts before any figure is printed,
    // so a fast but incomplete read cannot pass as a result.
    if (readBack != OperationCount)
        qFatal("Read back %lld operations of %d.", qlonglong(readBack), OperationCount);

    out << "Writing the data file of " << OperationCount << " operations: " << write / 1000000.0
        << " ms\n";
    out << "Writing their texts into one buffer: " << buffer / 1000000.0 << " ms\n";
    out << "Ratio: " << double(write) / buffer << " (target: at most 1.5)\n";
    out << "Reading them back through the core's constructor: " << read / 1000000.0 << " ms\n";
    out << "Parsing each text once as a DOM document: " << parse / 1000000.0 << " ms\n";
    out << "Ratio: " << double(read) / parse << " (target: at most 1.5)\n";
    return 0;
}
