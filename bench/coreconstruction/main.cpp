// Times constructing a maintenance-tool core over 20,000 stored operations
// and 2,000 installed packages against recreating the same operations
// through the operation factory alone, and prints both times and the ratio.

#include "embeddedconfig.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <updater/copyoperation.h>
#include <updater/localpackagehub.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Operations are assigned to packages by remainder, so each package owns 20,000 / 2,000 = 10 of
// them. "component5", for example, gets the operations 5, 2005, 4005 and so on.
const int OperationCount = 20000;
const int PackageCount = 2000;
const int Rounds = 5;

// Used for the operations as well as for the installed packages, so that every operation refers to
// a package that is recorded as installed.
QString packageName(int i)
{
    return QStringLiteral("org.example.product.component%1").arg(i);
}

// Builds the operations as a maintenance tool would have them stored, as a name and XML text. They
// are only described and never performed, so the files they mention need not exist.
QList<Karvo::OperationBlob> storedOperations(const QString &targetDir)
{
    QList<Karvo::OperationBlob> operations;
    operations.reserve(OperationCount);
    for (int i = 0; i < OperationCount; ++i) {
        ZvUpdater::CopyOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("%1/source/file%2").arg(targetDir).arg(i),
            QStringLiteral("@RELOCATABLE_PATH@/bin/file%1").arg(i) });
        operation.setValue(QStringLiteral("component"), packageName(i % PackageCount));
        // The name has to be the one under which the factory knows the operation, because
        // recreateOperations() creates the object from it before it reads the XML.
        operations.append({ QStringLiteral("Copy"), operation.toXml().toString() });
    }
    return operations;
}

// Writes the package list into the folder that constructCore() passes as "TargetDir". It has to be
// on disk before the first core is constructed. Returns whether writing succeeded.
bool writeInstalledPackages(const QString &targetDir)
{
    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(targetDir + QLatin1String("/components.xml"));
    hub.setApplicationName(QStringLiteral("Product"));
    hub.setApplicationVersion(QStringLiteral("1.0"));
    for (int i = 0; i < PackageCount; ++i) {
        hub.addPackage(packageName(i), QStringLiteral("1.0"), packageName(i), {},
            QStringLiteral("A component"), 0, {}, {}, false, false, 1024, QString(), true, false,
            QString());
    }
    return hub.writeToDisk();
}

// Measures the constructor alone: the elapsed time is read before the core is destroyed at the end
// of the function.
qint64 constructCore(const QList<Karvo::OperationBlob> &operations, const QString &targetDir)
{
    QElapsedTimer timer;
    timer.start();
    // The log path lies below "/dev/null", which is not a directory, so no log file can be created
    // there.
    const Karvo::PackageManagerCore core(Karvo::BinaryContent::UninstallerMarker, operations,
        QString(), QLatin1String(Karvo::Protocol::DefaultSocket),
        QLatin1String(Karvo::Protocol::StandardKey), Karvo::Protocol::ProductionMode,
        { { QStringLiteral("TargetDir"), targetDir },
          { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt") } },
        true);
    return timer.nsecsElapsed();
}

// Recreates the objects from the same blobs without a core. As in constructCore(), the time is
// taken before the objects are freed.
qint64 recreateOperations(const QList<Karvo::OperationBlob> &operations)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<ZvUpdater::UpdateOperation>> recreated;
    recreated.reserve(operations.size());
    ZvUpdater::UpdateOperationFactory &factory = ZvUpdater::UpdateOperationFactory::instance();
    for (const Karvo::OperationBlob &blob : operations) {
        // The factory result is tested for null before use. An operation whose XML cannot be read
        // is freed at the end of the iteration and left out of the list.
        std::unique_ptr<ZvUpdater::UpdateOperation> operation(factory.create(blob.name, nullptr));
        if (operation && operation->fromXml(blob.xml))
            recreated.push_back(std::move(operation));
    }
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.*=false"));
    QTextStream out(stdout);

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    QTemporaryDir targetDir;
    // Evaluated from left to right, so the package list is written only if the configuration and
    // the temporary folder are valid.
    if (!config.isValid() || !targetDir.isValid() || !writeInstalledPackages(targetDir.path())) {
        out << "Cannot prepare the benchmark: " << config.errorString() << Qt::endl;
        return 1;
    }
    // Built once and shared by all rounds, so generating the XML does not count in either time.
    const QList<Karvo::OperationBlob> operations = storedOperations(targetDir.path());

    qint64 core = std::numeric_limits<qint64>::max();
    qint64 factory = std::numeric_limits<qint64>::max();
    // Both measurements take turns within a round and each keeps its own minimum, so a single
    // disturbed round does not distort the ratio.
    for (int round = 0; round < Rounds; ++round) {
        core = std::min(core, constructCore(operations, targetDir.path()));
        factory = std::min(factory, recreateOperations(operations));
    }

    out << "Maintenance-tool core over " << OperationCount << " operations and " << PackageCount
        << " packages: " << core / 1000000.0 << " ms" << Qt::endl;
    out << "Operations recreated through the factory alone: " << factory / 1000000.0 << " ms" << Qt::endl;
    out << "Ratio: " << double(core) / double(factory) << " (target: at most 1.3)" << Qt::endl;
    // The ratio is only printed. A core time of 150 ms against 100 ms would show 1.5, and the exit
    // code would still be 0.
    return 0;
}
