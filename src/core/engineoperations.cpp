// The engine's operations: running them, wiring them to the run, ordering the stored ones.
#include "packagemanagercore_p.h"
#include "graph.h"
#include "progresscoordinator.h"
#include "runoperation.h"

#include <common/confinement/heldentries.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <components/component.h>
#include <operations/extractarchiveoperation.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace Karvo {

// Runs operations on a worker thread, connects them to progress, cancelling and the main thread,
// and keeps the lists that say which operations belong to whom. An operation starts in
// ownedOperations, moves to currentRunOperations when it joins the run, and reaches
// performedOperations when the run is committed. Paths registered for uninstallation become
// operations too, which requires noteRegisteredPathsBeforeRun() to have looked at the disk before
// the run changed it. performOperationThreaded() waits in an event loop, and that loop is what
// lets a worker's blocking request be answered. Stored operations are finally put in dependency
// order by a graph sort.
bool PackageManagerCorePrivate::performOperationThreaded(Operation *operation,
    Operation::OperationType type)
{
    QFutureWatcher<bool> watcher;
    const QFuture<bool> future = QtConcurrent::run(QThreadPool::globalInstance(),
        &runOperation, operation, type);
    QEventLoop loop;
    // The connection is made before the watcher gets its future, so the finished signal cannot be
    // missed.
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // The local loop keeps this thread handling events while the worker runs. A plain wait would
    // leave a request sent through connectOperationCallMethodRequest() unanswered, and both
    // threads would stand still.
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

static QObject *operationObject(Operation *operation)
{
    // An operation need not be a QObject. For one that is not, the cast gives null, and the
    // callers then skip whatever needs signals or slots.
    return dynamic_cast<QObject *>(operation);
}

static bool hasSignal(const QObject *object, const char *signature)
{
    // The signature is normalized first because the lookup compares exact text, in which a stray
    // space would count as a difference.
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) != -1;
}

void PackageManagerCorePrivate::connectOperationToInstaller(Operation *operation,
    double progressOperationSize)
{
    QObject *object = operationObject(operation);
    if (!object)
        return;

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // Each signal or slot is looked up by name before it is connected, so an operation may offer
    // any subset of them.
    if (hasSignal(object, "outputTextChanged(QString)")) {
        connect(object, SIGNAL(outputTextChanged(QString)),
                coordinator, SLOT(emitDetailTextChanged(QString)));
    }
    if (object->metaObject()->indexOfSlot("cancelOperation()") != -1)
        connect(core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    if (hasSignal(object, "progressChanged(double)")) {
        // The counter makes the object name distinct and rises only for operations that report
        // progress. At a count of 4 this one becomes "operation_4" and the next "operation_5".
        object->setObjectName(QStringLiteral("operation_%1").arg(progressOperationCount));
        coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
            progressOperationSize);
        ++progressOperationCount;
    }
}

// Only a worker may emit the request: the emitting thread waits for this one.
void PackageManagerCorePrivate::connectOperationCallMethodRequest(Operation *operation)
{
    QObject *object = operationObject(operation);
    if (object && hasSignal(object, "requestBlockingExecution(QString)")) {
        connect(object, SIGNAL(requestBlockingExecution(QString)),
                this, SLOT(handleMethodInvocationRequest(QString)), Qt::BlockingQueuedConnection);
    }
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot does
    // nothing. The method is invoked on the operation that emitted the request, which stays
    // blocked until this slot returns.
    QObject *object = sender();
    if (object)
        QMetaObject::invokeMethod(object, invokableMethodName.toLocal8Bit().constData());
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Operation *> &operations)
{
    // The test is the same one connectOperationToInstaller() applies before it registers progress,
    // so the two have to change together.
    return int(std::count_if(operations.cbegin(), operations.cend(), [](Operation *operation) {
        const QObject *object = operationObject(operation);
        return object && hasSignal(object, "progressChanged(double)");
    }));
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (const Component *component : components)
        count += countProgressOperations(component->operations(Operation::Unpack | Operation::Install));
    return count;
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components)
        component->beginInstallation();
}

Operation *PackageManagerCorePrivate::createOwnedOperation(const QString &type)
{
    Operation *operation = ZvUpdater::UpdateOperationFactory::instance().create(type, core);
    // An unknown type can yield null, which is passed on to the caller without being recorded.
    if (operation)
        ownedOperations.append(operation);
    return operation;
}

Operation *PackageManagerCorePrivate::takeOwnedOperation(Operation *operation)
{
    // After this the caller is responsible for the operation. Taking one that is not in the list,
    // or taking it a second time, gives null.
    return ownedOperations.removeAll(operation) > 0 ? operation : nullptr;
}

// Its undo at uninstallation removes the path.
Operation *PackageManagerCorePrivate::createPathOperation(const QFileInfo &fileInfo,
    const QString &componentName)
{
    const bool isDir = fileInfo.isDir();
    // The operation is only set up here, not performed: the path is already on disk. That is why a
    // Copy gets an empty source with the path as its second argument, and why "createddir" is
    // filled in by hand.
    Operation *operation = createOwnedOperation(isDir ? QStringLiteral("Mkdir") : QStringLiteral("Copy"));
    if (isDir)
        operation->setValue(QStringLiteral("createddir"), fileInfo.absoluteFilePath());
    operation->setValue(QStringLiteral("component"), componentName);
    operation->setArguments(isDir ? QStringList { fileInfo.absoluteFilePath() }
                                  : QStringList { QString(), fileInfo.absoluteFilePath() });
    return operation;
}

// Called before the run's first operation; the components have made
// their operations, and with them registered their paths.
void PackageManagerCorePrivate::noteRegisteredPathsBeforeRun(const QList<Component *> &components)
{
    // Paths noted for an earlier run must not count for this one.
    registeredPathsBeforeRun.clear();
    for (const Component *component : components) {
        const QList<QPair<QString, bool>> paths = component->pathsForUninstallation();
        for (const auto &[path, wipe] : paths) {
            // The key is built exactly as registerPathsForUninstallation() builds its own, with
            // variables replaced and the path made absolute; otherwise the later lookup would not
            // match.
            const QString absolute = QFileInfo(replaceVariables(path)).absoluteFilePath();
            if (entryExists(absolute))
                registeredPathsBeforeRun.insert(absolute);
        }
    }
}

// A wiped directory is one operation; otherwise every entry below it gets its own.
void PackageManagerCorePrivate::registerPathsForUninstallation(
    const QList<QPair<QString, bool>> &pathsForUninstallation, const QString &componentName)
{
    for (const auto &[path, wipe] : pathsForUninstallation) {
        const QFileInfo info(replaceVariables(path));
        const bool existedBefore = registeredPathsBeforeRun.contains(info.absoluteFilePath());
        // Joining hands the operation from the owned list to the run and records the entries it
        // holds. The lookup made for the registered path also applies to every operation created
        // for entries below it.
        const auto join = [this, existedBefore](Operation *operation) {
            currentRunOperations.append(takeOwnedOperation(operation));
            HeldEntries::instance().hold(operation, operation->heldEntries());
            if (existedBefore)
                preexistingPathOperations.insert(operation);
        };
        Operation *operation = createPathOperation(info, componentName);
        if (info.isDir())
            operation->setValue(QStringLiteral("forceremoval"), wipe ? QStringLiteral("true") : QStringLiteral("false"));
        join(operation);

        // A directory holding "a.txt" and "sub/b.txt" gives one operation when wiped. Otherwise it
        // gives four: the directory, "a.txt", "sub" and "sub/b.txt".
        if (!info.isDir() || wipe)
            continue;
        // Hidden and system entries are asked for explicitly, since the iterator would otherwise
        // pass over them and they would get no operation.
        QDirIterator it(info.absoluteFilePath(), QDir::AllEntries | QDir::Hidden | QDir::System
                        | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            join(createPathOperation(it.fileInfo(), componentName));
        }
    }
}

void PackageManagerCorePrivate::settleSessionOperations()
{
    for (Operation *operation : std::as_const(currentRunOperations))
        operation->settle();
}

void PackageManagerCorePrivate::commitSessionOperations()
{
    // Settling and discarding both walk currentRunOperations, so they have to come before the
    // exchange below empties it.
    settleSessionOperations();
    discardRunBackups();
    performedOperations.append(std::exchange(currentRunOperations, {}));
    preexistingPathOperations.clear();
    targetBeforeRun = {};
}

void PackageManagerCorePrivate::holdInstalledEntries() const
{
    HeldEntries &held = HeldEntries::instance();
    // The record is rebuilt from the performed operations alone. Entries held for operations still
    // in the current run are dropped by this, so those need to be committed first if they are to
    // stay held.
    held.clear();
    for (const Operation *operation : performedOperations)
        held.hold(operation, operation->heldEntries());
}

void PackageManagerCorePrivate::releaseEntriesOf(const QList<Operation *> &operations, const QString &component)
{
    for (const Operation *operation : operations) {
        // Only the hold on the entries is given up. The operations stay in their list, and those
        // of other components are untouched.
        if (operation->value(QStringLiteral("component")).toString() == component)
            HeldEntries::instance().release(operation);
    }
}

void PackageManagerCorePrivate::markFilesRemovedInRun(const QList<Operation *> &undoOperations)
{
    // The set is filled completely before any operation receives it, so each one sees the files of
    // all extractions whatever its place in the list. It is shared rather than copied, and lives
    // as long as something still refers to it.
    auto files = std::make_shared<QSet<QString>>();
    for (const Operation *operation : undoOperations) {
        if (const auto *extraction = dynamic_cast<const ExtractArchiveOperation *>(operation)) {
            for (const QString &file : extraction->extractedFiles())
                files->insert(QDir::cleanPath(file));
        }
    }
    for (Operation *operation : undoOperations)
        operation->setFilesRemovedInRun(files);
}

// Once the run keeps what it did, what its steps kept beside their paths
// for a rollback goes, with the rights each step had: through the
// privileged helper, before the run lets the helper go.
void PackageManagerCorePrivate::discardRunBackups()
{
    for (Operation *operation : std::as_const(currentRunOperations)) {
        if (!operation->hasRunBackups())
            continue;
        // The order of the tests matters: rights are requested only if they are not already held
        // and the step itself ran with them. The flag then makes sure that rights held from before
        // are not dropped.
        const bool adminRightsGained = !core->hasAdminRights()
            && operation->value(QStringLiteral("admin")).toBool() && core->gainAdminRights();
        operation->discardRunBackups();
        if (adminRightsGained)
            core->dropAdminRights();
    }
}

// Operations without a component come first, those of a component after the
// operations of every component it depends on, those of a component that
// no list knows last; each group keeps the given order.
QList<Operation *> PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<Operation *> &operations) const
{
    QList<Operation *> sorted;
    QHash<QString, QList<Operation *>> byComponent;
    QStringList componentOrder;
    for (Operation *operation : operations) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        if (name.isEmpty()) {
            sorted.append(operation);
            continue;
        }
        QList<Operation *> &group = byComponent[name];
        // An empty group means the name is new. The names are listed separately because a QHash
        // has no dependable order to walk.
        if (group.isEmpty())
            componentOrder.append(name);
        group.append(operation);
    }

    Graph<QString> graph;
    const QList<Component *> components = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    for (const Component *component : components) {
        // The node is added even for a component without dependencies, so that it still appears in
        // the sorted order.
        graph.addNode(component->name());
        graph.addEdges(component->name(), PackageManagerCore::parseNames(component->dependencies()));
    }
    const QStringList order = graph.sort();
    if (graph.cycleDetected()) {
        throw Error(tr("Dependency cycle between components \"%1\" and \"%2\" detected.")
            .arg(graph.cyclePair().first, graph.cyclePair().second));
    }

    // take() empties the hash as it goes, so the loop after this one adds only groups the graph
    // did not know. Given operations of B, X, no component and A, where B depends on A and X is in
    // no list, the result is the one without a component, then A, B and X.
    for (const QString &name : order)
        sorted.append(byComponent.take(name));
    for (const QString &name : std::as_const(componentOrder))
        sorted.append(byComponent.value(name));
    return sorted;
}

void PackageManagerCorePrivate::addPathForDeletion(const QString &path)
{
    tempPathDeleter.add(path);
}

} // namespace Karvo
