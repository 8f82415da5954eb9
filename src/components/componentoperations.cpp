// The component's operations and archives, processes to stop and paths to uninstall.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"
#include "scriptengine.h"

#include <archive/abstractarchive.h>
#include <archive/archivefactory.h>
#include <common/binaryformatenginehandler.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <core/packagemanagercore.h>
#include <remote/remoteclient.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMessageBox>

#include <private/qjsvalue_p.h>
#include <private/qv4engine_p.h>

namespace Karvo {

using ZvUpdater::UpdateOperation;
using ZvUpdater::UpdateOperationFactory;

// The members that scripts call run through ScriptEngine::runCalledMember, so
// that a script error inside them reaches the calling script.

void Component::beginInstallation()
{
    // The script's answer is dropped, and a component without a loaded script does nothing here.
    ScriptEngine::runCalledMember([this] { callScriptMethod(scBeginInstallation); });
}

// Lets the script's own function replace the default work: any answer other than undefined skips
// it. Otherwise the archives come first, then the remaining operations from the XML.
void Component::createOperations()
{
    ScriptEngine::runCalledMember([this] {
        if (callScriptMethod(scCreateOperations).isUndefined()) {
            // Has to come before the archive loop, because createOperationsForArchive() reads the
            // target paths that this call stores.
            loadXMLExtractOperations();
            const QStringList archiveList = archives();
            for (const QString &archive : archiveList)
                createOperationsForArchive(archive);
            loadXMLOperations();
        }
        // Set on the script's path as well, so that operations() does not start the creation a
        // second time.
        d->operationsCreated = true;
    });
}

// Checksum companions of archives get no operations.
static bool isChecksumCompanion(const QString &path)
{
    // For "data.7z.sha1" the suffix is "sha1" and the complete base name "data.7z". It counts as a
    // companion only if data.7z exists in the same directory; a lone .sha1 file is handled like
    // any other file.
    const QFileInfo info(path);
    return info.suffix() == QLatin1String("sha1")
        && QFileInfo::exists(info.dir().filePath(info.completeBaseName()));
}

void Component::createOperationsForArchive(const QString &archive)
{
    ScriptEngine::runCalledMember([this, &archive] {
        if (isChecksumCompanion(archive))
            return;
        // The script may take over a single archive by returning something other than undefined;
        // the default below is then skipped for that archive alone.
        if (!callScriptMethod(scCreateOperationsForArchive, { QJSValue(archive) }).isUndefined())
            return;

        // A file named as an archive is extracted; one that libarchive cannot
        // read fails there, named, and is never copied as it is.
        const std::unique_ptr<AbstractArchive> archiveFile(ArchiveFactory::instance().create(archive));
        if (archiveFile && archiveFile->open(QIODevice::ReadOnly)) {
            // The lookup uses the full archive path as its key, in the form
            // loadXMLExtractOperations() builds. An archive without an entry goes to the default
            // path.
            addOperation(QStringLiteral("Extract"),
                { archive, m_archivesToTargets.value(archive, m_defaultArchivePath) });
        } else {
            // An entry for which the factory gives no archive object is treated as a plain path: a
            // file is copied, a directory is walked.
            createOperationsForPath(archive);
        }
    });
}

// Appends a Copy for a file, or a Mkdir for a directory followed by the operations of its entries.
// It calls itself for each entry, so the script's function is offered every nested path as well. A
// path that is neither file nor directory adds nothing.
void Component::createOperationsForPath(const QString &path)
{
    ScriptEngine::runCalledMember([this, &path] {
        if (isChecksumCompanion(path))
            return;
        if (!callScriptMethod(scCreateOperationsForPath, { QJSValue(path) }).isUndefined())
            return;

        static const qsizetype schemeLength = QLatin1String("installer://").size();
        const QString target = QStringLiteral("@TargetDir@%1").arg(path.mid(schemeLength + name().size()));
        const QFileInfo info(path);
        if (info.isFile()) {
            if (UpdateOperation *operation = createOperation(QStringLiteral("Copy"), { path, target }))
                addOperation(operation);
        } else if (info.isDir()) {
            // Lets waiting events run once per directory, so a large tree does not block the event
            // loop for the whole walk. Event handlers can thus run while the operation list is
            // only partly built.
            QCoreApplication::processEvents();
            // Appended ahead of the entries' operations, so in list order a directory precedes
            // what goes into it.
            if (UpdateOperation *operation = createOperation(QStringLiteral("Mkdir"), { target }))
                addOperation(operation);
            // Hidden and system entries are included. Leaving out "." and ".." keeps the recursion
            // from revisiting this directory or climbing to its parent. The iterator itself lists
            // one level only; depth comes from the recursive call.
            QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            while (it.hasNext())
                createOperationsForPath(it.next());
        }
    });
}

// Creates the operations on first use, then returns those that match the mask. The list belongs to
// the component's private data and the result is a filtered copy of the pointers.
QList<UpdateOperation *> Component::operations(const UpdateOperation::OperationGroups &mask) const
{
    // With automatic creation off, the result holds just what was added explicitly, and neither
    // the progress nor the license operation is appended here.
    if (d->autoCreateOperations && !d->operationsCreated) {
        // The function is const for its callers, yet the first call has to fill the list.
        const_cast<Component *>(this)->createOperations();
        UpdateOperationFactory &factory = UpdateOperationFactory::instance();
        // The stored pointer doubles as a guard: once set, the operation is not appended again.
        // The same holds for the license operation below.
        if (!d->minimumProgressOperation) {
            d->minimumProgressOperation = factory.create(QStringLiteral("MinimumProgress"), d->core);
            if (d->minimumProgressOperation) {
                d->minimumProgressOperation->setValue(QStringLiteral("component"), name());
                d->operations.append(d->minimumProgressOperation);
            }
        }
        if (!d->licenses.isEmpty() && !d->licenseOperation) {
            d->licenseOperation = factory.create(QStringLiteral("License"), d->core);
            if (d->licenseOperation) {
                d->licenseOperation->setValue(QStringLiteral("component"), name());
                // Keyed by file name, so of two licenses with the same file the later content
                // remains.
                QVariantMap licenses;
                for (const QVariantMap &license : std::as_const(d->licenses)) {
                    licenses.insert(license.value(QStringLiteral("file")).toString(),
                        license.value(QStringLiteral("content")));
                }
                d->licenseOperation->setValue(QStringLiteral("licenses"), licenses);
                d->operations.append(d->licenseOperation);
            }
        }
    }

    QList<UpdateOperation *> result;
    for (UpdateOperation *operation : std::as_const(d->operations)) {
        const uint group = uint(operation->group());
        // A non-zero group needs all its bits in the mask: with mask 0x3, group 0x1 passes (0x3 &
        // 0x1 = 0x1) and group 0x4 does not (0x3 & 0x4 = 0). An operation with group 0 is returned
        // only for an empty mask.
        if (group != 0 ? (mask.toInt() & group) == group : mask.toInt() == 0)
            result.append(operation);
    }
    return result;
}

// Returns the list as it stands, without triggering creation and without a group filter.
QList<UpdateOperation *> Component::createdOperations() const
{
    return d->operations;
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    return d->autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->autoCreateOperations = autoCreateOperations;
}

UpdateOperation *Component::createOperation(const QString &operationName, const QStringList &parameters)
{
    return createOperation(operationName, parameters, QString());
}

// The refusal names the component, and the script's place where one asked.
UpdateOperation *Component::createOperation(const QString &operationName, const QStringList &parameters,
    const QString &where)
{
    // An unknown name gives null, and each caller in turn has to expect null from this function.
    UpdateOperation *operation = UpdateOperationFactory::instance().create(operationName, d->core);
    if (!operation) {
        const QString text = where.isEmpty()
            ? tr("Error: Operation %1 does not exist. Component %2.").arg(operationName, name())
            : tr("Error: Operation %1 does not exist. Component %2, %3.").arg(operationName, name(), where);
        const QMessageBox::StandardButton button = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("OperationDoesNotExistError"),
            tr("Error"), text, QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::Abort);
        // Abort marks the whole component as failed; Ignore drops only this operation. Both return
        // null, so callers cannot tell them apart except through operationsCreatedSuccessfully().
        if (button == QMessageBox::Abort)
            d->operationsCreatedSuccessfully = false;
        return nullptr;
    }

    // Placeholders such as @TargetDir@ are replaced here, once, unless the operation declares that
    // it needs them unreplaced.
    operation->setArguments(operation->requiresUnreplacedVariables()
        ? parameters : d->core->replaceVariables(parameters));
    operation->setValue(QStringLiteral("component"), name());
    return operation;
}

UpdateOperation *Component::createOperation(const QString &operationName, const QString &parameter1,
    const QString &parameter2, const QString &parameter3, const QString &parameter4,
    const QString &parameter5, const QString &parameter6, const QString &parameter7,
    const QString &parameter8, const QString &parameter9, const QString &parameter10)
{
    const QString parameters[] = { parameter1, parameter2, parameter3, parameter4, parameter5,
        parameter6, parameter7, parameter8, parameter9, parameter10 };
    QStringList arguments;
    for (const QString &parameter : parameters) {
        // Tests for null, not for empty: an explicit "" stays as an argument, while a null QString
        // is left out. A null in the middle moves the later arguments forward.
        if (!parameter.isNull())
            arguments.append(parameter);
    }
    return createOperation(operationName, arguments);
}

// Appends the operation and marks it for elevated rights when the remote client is active at that
// moment. The operation must not be null.
void Component::addOperation(UpdateOperation *operation)
{
    d->operations.append(operation);
    if (RemoteClient::instance().isActive())
        operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addOperation(const QString &operation, const QStringList &parameters)
{
    UpdateOperation *created = createOperation(operation, parameters);
    if (created)
        addOperation(created);
    return created;
}

void Component::addElevatedOperation(UpdateOperation *operation)
{
    // The mark set below applies whether or not the remote client is active, which is the
    // difference from addOperation().
    addOperation(operation);
    operation->setValue(QStringLiteral("admin"), true);
}

bool Component::addElevatedOperation(const QString &operation, const QStringList &parameters)
{
    UpdateOperation *created = createOperation(operation, parameters);
    if (created)
        addElevatedOperation(created);
    return created;
}

bool Component::addOperation(QQmlV4Function *args)
{
    return addOperationFromScript(args, false);
}

bool Component::addElevatedOperation(QQmlV4Function *args)
{
    return addOperationFromScript(args, true);
}

// The name, then the texts of the further arguments, an array giving those
// of its elements.
bool Component::addOperationFromScript(QQmlV4Function *args, bool elevated)
{
    // For the call ("Copy", ["a", "b"], "c") this becomes Copy, a, b, c. Only one level is
    // unfolded: an element that is itself an array is turned into a single text.
    QStringList texts;
    for (int i = 0; i < args->length(); ++i) {
        const QJSValue argument = QJSValuePrivate::fromReturnedValue((*args)[i]);
        // The first argument is the operation name and is taken as text even if it is an array.
        if (i > 0 && argument.isArray()) {
            const int length = argument.property(QStringLiteral("length")).toInt();
            for (int j = 0; j < length; ++j)
                texts.append(argument.property(quint32(j)).toString());
        } else {
            texts.append(argument.toString());
        }
    }

    bool added = false;
    // Counts the script's arguments before arrays are unfolded: a lone name adds nothing, while a
    // name with an empty array creates an operation without parameters.
    if (args->length() >= 2) {
        // One frame is enough, since only the calling place in the script is wanted for the error
        // text.
        const QV4::StackTrace trace = args->v4engine()->stackTrace(1);
        const QString where = trace.isEmpty() ? QString() : tr("script %1, line %2")
            .arg(QFileInfo(trace.constFirst().source).fileName()).arg(trace.constFirst().line);
        // Removing the name leaves just the parameters in the list.
        const QString operation = texts.takeFirst();
        if (UpdateOperation *created = createOperation(operation, texts, where)) {
            if (elevated)
                addElevatedOperation(created);
            else
                addOperation(created);
            added = true;
        }
    }
    // This is the value the calling script receives; the C++ return value does not reach it.
    args->setReturnValue(QV4::Encode(added));
    return added;
}

// Collects targets and adds no operation. An Extract with one argument sets the default target,
// and the last such entry wins. With two arguments, target then archive, it sets the target of
// that archive alone. Other argument counts are passed over.
void Component::loadXMLExtractOperations()
{
    for (const auto &operation : std::as_const(m_operationsFromXml)) {
        if (operation.first != QLatin1String("Extract"))
            continue;
        const QStringList arguments = operation.second.toStringList();
        if (arguments.size() == 1) {
            m_defaultArchivePath = arguments.first();
        } else if (arguments.size() == 2) {
            // Has to equal the text archives() returns for the same file: version "1.2" and
            // argument "data.7z" give the collection path followed by "1.2data.7z".
            const QString archive = BinaryFormatEngineHandler::collectionPath(name())
                + d->variables.value(scVersion) + arguments.at(1);
            m_archivesToTargets.insert(archive, arguments.first());
        }
    }
}

void Component::loadXMLOperations()
{
    for (const auto &operation : std::as_const(m_operationsFromXml)) {
        // Extract entries were already used for the targets; the extraction itself is added by
        // createOperationsForArchive().
        if (operation.first != QLatin1String("Extract"))
            addOperation(operation.first, operation.second.toStringList());
    }
}

QStringList Component::archives() const
{
    const QString prefix = BinaryFormatEngineHandler::collectionPath(name());
    const QString version = d->variables.value(scVersion);
    const QStringList entries = QDir(prefix).entryList(QDir::NoFilter, QDir::Unsorted);
    QStringList result;
    for (const QString &entry : entries) {
        // The version may stand anywhere in the name. An empty version matches every entry, since
        // every string contains the empty one.
        if (entry.contains(version))
            result.append(prefix + entry);
    }
    return result;
}

void Component::addDownloadableArchives(const QString &archives)
{
    // Only keeps the text, replacing an earlier one; it is split when downloadableArchives() is
    // called.
    d->downloadableArchivesText = archives;
}

// Splits the stored text at each call and adds its parts to the entries added one by one. Repeated
// calls do not grow the list, because addDownloadableArchive() skips what is already there.
QStringList Component::downloadableArchives()
{
    const QStringList archives = d->downloadableArchivesText.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &archive : archives)
        addDownloadableArchive(archive);
    return d->downloadableArchives;
}

// An entry is listed once, however often it is added.
void Component::addDownloadableArchive(const QString &path)
{
    qCDebug(lcDeveloperBuild) << "addDownloadable" << path;
    // Entries carry the version in front: "1.2" and "data.7z" are stored as "1.2data.7z".
    const QString entry = d->variables.value(scVersion) + path;
    if (!d->downloadableArchives.contains(entry))
        d->downloadableArchives.append(entry);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->downloadableArchives.removeAll(path);
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    // Compares with the text as it was added, not with the cleaned form that
    // stopProcessForUpdateRequests() returns, and drops duplicates together.
    d->stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

QStringList Component::stopProcessForUpdateRequests() const
{
    QStringList requests;
    // Cleaning happens on the way out: on Windows "C:/app/../bin/x.exe" is returned as
    // "C:\bin\x.exe".
    for (const QString &process : std::as_const(d->stopProcessForUpdateRequests))
        requests.append(QDir::toNativeSeparators(QDir::cleanPath(process)));
    return requests;
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->pathsForUninstallation;
}

} // namespace Karvo
