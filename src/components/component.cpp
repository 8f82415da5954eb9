#include "component.h"

#include "component_p.h"

#include "scriptengine.h"

#include <archive/abstractarchive.h>
#include <archive/archivefactory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <remote/remoteclient.h>
#include <updater/localpackage.h>
#include <updater/update.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFont>
#include <QJSEngine>
#include <QLocale>
#include <QMessageBox>
#include <QMetaEnum>
#include <QTextStream>
#include <QTranslator>
#include <QUiLoader>

#include <private/qjsvalue_p.h>
#include <private/qv4engine_p.h>

#include <algorithm>
#include <vector>

namespace Karvo {

using ZvUpdater::UpdateOperation;
using ZvUpdater::UpdateOperationFactory;

static const QString scName = QStringLiteral("Name");
static const QString scDisplayName = QStringLiteral("DisplayName");
static const QString scDescription = QStringLiteral("Description");
static const QString scDefault = QStringLiteral("Default");
static const QString scVirtual = QStringLiteral("Virtual");
static const QString scCheckable = QStringLiteral("Checkable");
static const QString scExpandedByDefault = QStringLiteral("ExpandedByDefault");
static const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
static const QString scAutoDependOn = QStringLiteral("AutoDependOn");
static const QString scDependencies = QStringLiteral("Dependencies");
static const QString scLocalDependencies = QStringLiteral("LocalDependencies");
static const QString scTreeName = QStringLiteral("TreeName");
static const QString scAutoTreeName = QStringLiteral("AutoTreeName");
static const QString scSortingPriority = QStringLiteral("SortingPriority");
static const QString scUncompressedSize = QStringLiteral("UncompressedSize");
static const QString scUncompressedSizeSum = QStringLiteral("UncompressedSizeSum");
static const QString scUpdateText = QStringLiteral("UpdateText");
static const QString scUnstable = QStringLiteral("Unstable");
static const QString scVersion = QStringLiteral("Version");
static const QString scInstalledVersion = QStringLiteral("InstalledVersion");
static const QString scEssential = QStringLiteral("Essential");
static const QString scForcedUpdate = QStringLiteral("ForcedUpdate");
static const QString scTrue = QStringLiteral("true");
static const QString scFalse = QStringLiteral("false");

static bool isTrue(const QString &value)
{
    return value.compare(scTrue, Qt::CaseInsensitive) == 0;
}

static QString boolText(bool value)
{
    return value ? scTrue : scFalse;
}

static bool countsForSize(ComponentModelHelper::InstallAction action)
{
    return action == ComponentModelHelper::Install || action == ComponentModelHelper::KeepInstalled;
}

// Not a number, or out of range, counts as 0.
static int sortingPriority(const QHash<QString, QString> &variables)
{
    return variables.value(scSortingPriority).toInt(nullptr, 10);
}

static bool comesBefore(int lhsPriority, const QString &lhsName, int rhsPriority, const QString &rhsName)
{
    if (lhsPriority != rhsPriority)
        return lhsPriority > rhsPriority;
    return lhsName < rhsName;
}

bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs, const Component *rhs) const
{
    return comesBefore(sortingPriority(lhs->d->variables), lhs->displayName(),
        sortingPriority(rhs->d->variables), rhs->displayName());
}

void Component::SortingPriorityGreaterThan::sort(QList<Component *> &components)
{
    struct Keyed
    {
        int priority;
        QString displayName;
        Component *component;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(components.size());
    for (Component *component : std::as_const(components))
        keyed.push_back({ sortingPriority(component->d->variables), component->displayName(), component });
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &lhs, const Keyed &rhs) {
        return comesBefore(lhs.priority, lhs.displayName, rhs.priority, rhs.displayName);
    });
    for (qsizetype i = 0; i < components.size(); ++i)
        components[i] = keyed[std::size_t(i)].component;
}

Component::Component(PackageManagerCore *core)
    : d(std::make_unique<ComponentPrivate>(core, this))
{
    Q_ASSERT(core);
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    setPrivate(d.get());
    connect(this, &Component::valueChanged, this, &Component::updateModelData, Qt::DirectConnection);
    qRegisterMetaType<QList<Karvo::Component *>>();
    qRegisterMetaType<Karvo::ComponentModelHelper::InstallAction>();
}

Component::~Component()
{
    if (d->parentComponent)
        d->parentComponent->removeComponent(this);
    if (!d->installationPerformed)
        qDeleteAll(d->operations);
    const QList<Component *> children = d->allChildComponents;
    qDeleteAll(children);
}

void Component::loadDataFromPackage(const ZvUpdater::Update &package)
{
    static const QStringList firstKeys = {
        scName, scDisplayName, scDescription, scDefault, scAutoDependOn,
        QStringLiteral("CompressedSize"), scUncompressedSize, scVersion,
        QStringLiteral("inheritVersionFrom"), scDependencies, QStringLiteral("DownloadableArchives"),
        scVirtual, scSortingPriority, scEssential, scForcedUpdate, scUpdateText,
        QStringLiteral("NewComponent"), QStringLiteral("RequiresAdminRights")
    };
    static const QStringList secondKeys = {
        QStringLiteral("Replaces"), QStringLiteral("ReleaseDate"), scCheckable, scExpandedByDefault
    };
    // Room for every key set here: forced installation, content and tree name.
    d->variables.reserve(d->variables.size() + firstKeys.size() + secondKeys.size() + 3);
    for (const QString &key : firstKeys)
        setValue(key, package.data(key).toString());

    d->scripts = package.data(QStringLiteral("Script")).toHash();

    for (const QString &key : secondKeys)
        setValue(key, package.data(key).toString());

    setValue(scForcedInstallation, PackageManagerCore::noForceInstallation()
        ? scFalse : package.data(scForcedInstallation, scFalse).toString().toLower());
    setValue(QStringLiteral("ContentSha1"), package.data(QStringLiteral("ContentSha1")).toString());

    const auto treeName = package.data(scTreeName).value<QPair<QString, bool>>();
    setValue(scTreeName, treeName.first);
    d->treeNameMoveChildren = treeName.second;

    if (d->core->isPackageViewer())
        return;

    d->localTempPath = pathFromUrl(package.packageSource().url);
    const QString metaDirectory = QStringLiteral("%1/%2/").arg(d->localTempPath, name());
    const QStringList uis = package.data(QStringLiteral("UserInterfaces")).toString()
        .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(metaDirectory), uis);

    const QStringList qms = package.data(QStringLiteral("Translations")).toString()
        .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!qms.isEmpty())
        loadTranslations(QDir(metaDirectory), qms);

    const QHash<QString, QVariant> licenseHash = package.data(QStringLiteral("Licenses")).toHash();
    if (!licenseHash.isEmpty())
        loadLicenses(metaDirectory, licenseHash);

    const QVariant operations = package.data(QStringLiteral("Operations"));
    using OperationList = QList<QPair<QString, QVariant>>;
    if (operations.metaType() == QMetaType::fromType<OperationList>())
        m_operationsFromXml = operations.value<OperationList>();
}

void Component::loadDataFromPackage(const ZvUpdater::LocalPackage &package)
{
    setValue(scName, package.name);
    setValue(scDisplayName, package.title);
    setValue(scDescription, package.description);
    setValue(scVersion, package.version);
    setValue(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    setValue(scInstalledVersion, package.version);
    setValue(QStringLiteral("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QStringLiteral("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(scUncompressedSize, QString::number(package.uncompressedSize));
    setValue(scDependencies, package.dependencies.join(QLatin1String(", ")));
    setValue(scAutoDependOn, package.autoDependencies.join(QLatin1String(", ")));
    setValue(scSortingPriority, QString::number(package.sortingPriority));
    setValue(scForcedInstallation, boolText(package.forcedInstallation));
    setValue(scVirtual, boolText(package.virtualPackage));
    setValue(scCheckable, boolText(package.checkable));
    setValue(scExpandedByDefault, boolText(package.expandedByDefault));
    setValue(QStringLiteral("ContentSha1"), package.contentSha1);
    setValue(scTreeName, package.treeName.first);
    d->treeNameMoveChildren = package.treeName.second;
    setValue(scLocalDependencies, value(scDependencies));
}

QHash<QString, QString> Component::variables() const
{
    return d->variables;
}

void Component::setValue(const QString &key, const QString &value)
{
    QString normalized = d->core->replaceVariables(value);
    const auto it = d->variables.constFind(key);
    if (it == d->variables.cend() ? normalized.isEmpty() : *it == normalized)
        return;

    if (key == scDefault && PackageManagerCore::noDefaultInstallation())
        normalized = scFalse;

    if (key == scName) {
        d->name = normalized;
    } else if (key == scCheckable) {
        setCheckable(isTrue(normalized) || d->core->isUpdater());
    } else if (key == scExpandedByDefault) {
        setExpandedByDefault(isTrue(normalized));
    } else if (key == scForcedInstallation) {
        if (value == scTrue && !d->core->isUpdater() && !PackageManagerCore::noForceInstallation()) {
            setCheckable(false);
            setCheckState(Qt::Checked);
        }
    } else if (key == scAutoDependOn) {
        d->core->createAutoDependencyHash(d->name, d->variables.value(key), normalized);
    } else if (key == scLocalDependencies) {
        d->core->createLocalDependencyHash(d->name, normalized);
    }

    d->variables.insert(key, normalized);
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == scDefault)
        return boolText(isDefault());
    return d->variables.value(key, defaultValue);
}

void Component::removeValue(const QString &key)
{
    d->variables.remove(key);
}

// Meta files

static QString cacheHint()
{
    return Component::tr("This may be solved by restarting the application after clearing the cache from:");
}

// A catalogue name must stay inside the component's meta directory.
static bool isInsideMetaDirectory(const QString &name)
{
    if (QDir::isAbsolutePath(name))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QLatin1String(".."));
}

Q_GLOBAL_STATIC(QUiLoader, globalUiLoader)

void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    QDirIterator it(directory.path(), uis, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), file.errorString(), cacheHint(),
                    d->core->settings().localCachePath()));
        }

        QUiLoader *loader = globalUiLoader();
        loader->setTranslationEnabled(true);
        loader->setLanguageChangeEnabled(true);
        QWidget *widget = loader->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Cannot load the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), loader->errorString(), cacheHint(),
                    d->core->settings().localCachePath()));
        }
        d->scriptEngine()->newQObject(widget, true);
        d->userInterfaces.insert(widget->objectName(), widget);
    }
}

void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    const QStringList translations = d->core->settings().translations();
    const QString uiLanguage = QLocale().uiLanguages().value(0, QStringLiteral("en"));

    QDirIterator it(directory.path(), qms, QDir::Files);
    while (it.hasNext()) {
        const QString fileName = it.next();
        const QString baseName = it.fileInfo().baseName();
        const bool wanted = translations.isEmpty()
            ? uiLanguage.startsWith(baseName, Qt::CaseInsensitive)
            : std::any_of(translations.cbegin(), translations.cend(), [&](const QString &translation) {
                  return translation.startsWith(QLatin1String("qvr_") + baseName, Qt::CaseInsensitive);
              });
        if (!wanted)
            continue;

        auto *translator = new QTranslator(this);
        if (translator->load(fileName))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

// The first existing localized file of the first language that has one;
// English keeps the file as named.
static QString localizedLicenseFile(const QString &directory, const QString &fileName)
{
    const QFileInfo info(fileName);
    const QStringList languages = QLocale().uiLanguages();
    for (const QString &language : languages) {
        if (QLocale(language).language() == QLocale::English)
            break;
        const QStringList candidates = localeCandidates(language);
        for (const QString &candidate : candidates) {
            const QString localized = QStringLiteral("%1%2_%3.%4")
                .arg(directory, info.baseName(), candidate, info.completeSuffix());
            if (QFileInfo::exists(localized))
                return localized;
        }
    }
    return directory + fileName;
}

void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        QVariantMap license = it.value().toMap();
        const QString fileName = license.value(QStringLiteral("file")).toString();

        const bool inside = isInsideMetaDirectory(fileName);
        QFile file(inside ? localizedLicenseFile(directory, fileName) : directory + fileName);
        if (!inside || !file.open(QIODevice::ReadOnly)) {
            const QString reason = inside ? file.errorString()
                                          : tr("The name leads outside the meta directory");
            throw Error(tr("Cannot open the requested license file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), reason, cacheHint(), d->core->settings().localCachePath()));
        }
        QTextStream stream(&file);
        license.insert(QStringLiteral("content"), stream.readAll());
        d->licenses.insert(it.key(), license);
    }
}

QStringList Component::userInterfaces() const
{
    return d->userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    return d->userInterfaces.value(name).data();
}

QHash<QString, QVariantMap> Component::licenses() const
{
    return d->licenses;
}

// Scripts

// The name as a JavaScript string literal on one line.
static QString scriptStringLiteral(const QString &text)
{
    QString literal = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\')) {
            literal += QLatin1Char('\\');
            literal += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            literal += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            literal += c;
        }
    }
    return literal + QLatin1Char('\'');
}

void Component::loadComponentScript(bool postLoad)
{
    const QString scriptName = d->scripts.value(postLoad ? QStringLiteral("postLoadScript")
                                                         : QStringLiteral("installScript")).toString();
    if (d->localTempPath.isEmpty() || scriptName.isEmpty())
        return;

    const QString fileName = QStringLiteral("%1/%2/%3").arg(d->localTempPath, name(), scriptName);
    if (isInsideMetaDirectory(scriptName)) {
        evaluateComponentScript(fileName, postLoad);
        return;
    }
    scriptLoadingFailed(tr("Cannot open script file at %1: %2")
        .arg(fileName, tr("The name leads outside the meta directory")), postLoad);
    emit loaded();
    languageChanged();
}

void Component::evaluateComponentScript(const QString &fileName, bool postLoad)
{
    try {
        const QString injection = QStringLiteral("var component = installer.componentByName(%1); component.name;")
            .arg(scriptStringLiteral(name()));
        const QJSValue context = d->scriptEngine()->loadInContext(QStringLiteral("Component"),
            fileName, injection);
        if (postLoad)
            d->postLoadScriptContext = context;
        else
            d->scriptContext = context;
    } catch (const Error &error) {
        scriptLoadingFailed(error.message(), postLoad);
    }
    emit loaded();
    languageChanged();
}

// Returns only when unstable components are allowed and the script is the
// install script.
void Component::scriptLoadingFailed(const QString &message, bool postLoad)
{
    qCWarning(lcDeveloperBuild).noquote() << message;
    setUnstable(ScriptLoadingFailed, message);
    if (!d->core->settings().allowUnstableComponents() || postLoad)
        throw Error(message);
}

// A component without a loaded script answers undefined without asking the
// engine.
QJSValue Component::callScriptMethod(const QString &methodName, const QJSValueList &arguments) const
{
    const bool postLoad = !d->postLoadScriptContext.isUndefined()
        && d->postLoadScriptContext.property(methodName).isCallable();
    const QJSValue &context = postLoad ? d->postLoadScriptContext : d->scriptContext;
    if (context.isUndefined())
        return QJSValue();
    return d->scriptEngine()->callScriptMethod(context, methodName, arguments);
}

void Component::languageChanged()
{
    callScriptMethod(QStringLiteral("retranslateUi"));
}

void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}

bool Component::validatePage()
{
    if (m_validatorCallbackName.isEmpty())
        return true;
    return callScriptMethod(m_validatorCallbackName).toBool();
}

// Operations

void Component::beginInstallation()
{
    callScriptMethod(QStringLiteral("beginInstallation"));
}

void Component::createOperations()
{
    if (callScriptMethod(QStringLiteral("createOperations")).isUndefined()) {
        loadXMLExtractOperations();
        const QStringList archiveList = archives();
        for (const QString &archive : archiveList)
            createOperationsForArchive(archive);
        loadXMLOperations();
    }
    d->operationsCreated = true;
}

// Checksum companions of archives get no operations.
static bool isChecksumCompanion(const QString &path)
{
    const QFileInfo info(path);
    return info.suffix() == QLatin1String("sha1")
        && QFileInfo::exists(info.dir().filePath(info.completeBaseName()));
}

void Component::createOperationsForArchive(const QString &archive)
{
    if (isChecksumCompanion(archive))
        return;
    if (!callScriptMethod(QStringLiteral("createOperationsForArchive"), { QJSValue(archive) }).isUndefined())
        return;

    const std::unique_ptr<AbstractArchive> archiveFile(ArchiveFactory::instance().create(archive));
    if (archiveFile && archiveFile->open(QIODevice::ReadOnly) && archiveFile->isSupported()) {
        addOperation(QStringLiteral("Extract"),
            { archive, m_archivesToTargets.value(archive, m_defaultArchivePath) });
    } else {
        createOperationsForPath(archive);
    }
}

void Component::createOperationsForPath(const QString &path)
{
    if (isChecksumCompanion(path))
        return;
    if (!callScriptMethod(QStringLiteral("createOperationsForPath"), { QJSValue(path) }).isUndefined())
        return;

    static const qsizetype schemeLength = QLatin1String("installer://").size();
    const QString target = QStringLiteral("@TargetDir@%1").arg(path.mid(schemeLength + name().size()));
    const QFileInfo info(path);
    if (info.isFile()) {
        if (UpdateOperation *operation = createOperation(QStringLiteral("Copy"), { path, target }))
            addOperation(operation);
    } else if (info.isDir()) {
        QCoreApplication::processEvents();
        if (UpdateOperation *operation = createOperation(QStringLiteral("Mkdir"), { target }))
            addOperation(operation);
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext())
            createOperationsForPath(it.next());
    }
}

QList<UpdateOperation *> Component::operations(const UpdateOperation::OperationGroups &mask) const
{
    if (d->autoCreateOperations && !d->operationsCreated) {
        const_cast<Component *>(this)->createOperations();
        UpdateOperationFactory &factory = UpdateOperationFactory::instance();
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
        const int group = operation->group();
        if (group != 0 ? (mask.toInt() & group) == group : mask.toInt() == 0)
            result.append(operation);
    }
    return result;
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->operationsCreatedSuccessfully;
}

QString Component::missingOperation() const
{
    return d->missingOperation;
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
    UpdateOperation *operation = UpdateOperationFactory::instance().create(operationName, d->core);
    if (!operation) {
        const QMessageBox::StandardButton button = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("OperationDoesNotExistError"),
            tr("Error"), tr("Error: Operation %1 does not exist.").arg(operationName),
            QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::Abort);
        if (button == QMessageBox::Abort) {
            d->operationsCreatedSuccessfully = false;
            if (d->missingOperation.isEmpty())
                d->missingOperation = operationName;
        }
        return nullptr;
    }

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
        if (!parameter.isNull())
            arguments.append(parameter);
    }
    return createOperation(operationName, arguments);
}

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
    QStringList texts;
    for (int i = 0; i < args->length(); ++i) {
        const QJSValue argument = QJSValuePrivate::fromReturnedValue((*args)[i]);
        if (i > 0 && argument.isArray()) {
            const int length = argument.property(QStringLiteral("length")).toInt();
            for (int j = 0; j < length; ++j)
                texts.append(argument.property(quint32(j)).toString());
        } else {
            texts.append(argument.toString());
        }
    }

    bool added = false;
    if (args->length() >= 2) {
        const QString operation = texts.takeFirst();
        added = elevated ? addElevatedOperation(operation, texts) : addOperation(operation, texts);
    }
    args->setReturnValue(QV4::Encode(added));
    return added;
}

void Component::loadXMLExtractOperations()
{
    for (const auto &operation : std::as_const(m_operationsFromXml)) {
        if (operation.first != QLatin1String("Extract"))
            continue;
        const QStringList arguments = operation.second.toStringList();
        if (arguments.size() == 1) {
            m_defaultArchivePath = arguments.first();
        } else if (arguments.size() == 2) {
            const QString archive = QStringLiteral("installer://%1/%2")
                .arg(name(), d->variables.value(scVersion) + arguments.at(1));
            m_archivesToTargets.insert(archive, arguments.first());
        }
    }
}

void Component::loadXMLOperations()
{
    for (const auto &operation : std::as_const(m_operationsFromXml)) {
        if (operation.first != QLatin1String("Extract"))
            addOperation(operation.first, operation.second.toStringList());
    }
}

QStringList Component::archives() const
{
    const QString prefix = QStringLiteral("installer://%1/").arg(name());
    const QString version = d->variables.value(scVersion);
    const QStringList entries = QDir(prefix).entryList(QDir::NoFilter, QDir::Unsorted);
    QStringList result;
    for (const QString &entry : entries) {
        if (entry.contains(version))
            result.append(prefix + entry);
    }
    return result;
}

void Component::addDownloadableArchives(const QString &archives)
{
    d->downloadableArchivesText = archives;
}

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

QString Component::name() const
{
    return d->name;
}

QString Component::displayName() const
{
    return d->variables.value(scDisplayName);
}

QString Component::treeName() const
{
    auto it = d->variables.constFind(scTreeName);
    if (it == d->variables.cend())
        it = d->variables.constFind(scAutoTreeName);
    return it == d->variables.cend() ? d->name : *it;
}

bool Component::treeNameMoveChildren() const
{
    return d->treeNameMoveChildren;
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->core;
}

QString Component::localTempPath() const
{
    return d->localTempPath;
}

void Component::setLocalTempPath(const QString &path)
{
    d->localTempPath = path;
}

QHash<QString, QVariant> Component::scripts() const
{
    return d->scripts;
}

void Component::setScripts(const QHash<QString, QVariant> &scripts)
{
    d->scripts = scripts;
}

QUrl Component::repositoryUrl() const
{
    return d->repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->repositoryUrl = url;
}

bool Component::isFromOnlineRepository() const
{
    return !d->repositoryUrl.isEmpty();
}

void Component::setRepositoryCredentials(const QString &userName, const QString &password)
{
    d->repositoryUserName = userName;
    d->repositoryPassword = password;
}

QString Component::repositoryUserName() const
{
    return d->repositoryUserName;
}

QString Component::repositoryPassword() const
{
    return d->repositoryPassword;
}

Component *Component::parentComponent() const
{
    return d->parentComponent;
}

// The non-virtual children stay sorted by one insertion each (the new
// child's keys are read once), and the list of all children keeps them
// first, followed by the virtual ones.
void Component::appendComponent(Component *component)
{
    if (d->core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    if (Component *parent = component->d->parentComponent)
        parent->removeComponent(component);

    if (component->isVirtual()) {
        d->allChildComponents.append(component);
    } else if (d->childOrderChanged) {
        const QList<Component *> virtualChildren = d->allChildComponents.mid(d->childComponents.size());
        d->childComponents.append(component);
        SortingPriorityGreaterThan::sort(d->childComponents);
        d->allChildComponents = d->childComponents + virtualChildren;
        d->childOrderChanged = false;
    } else {
        const int priority = sortingPriority(component->d->variables);
        const QString displayName = component->displayName();
        const auto position = std::upper_bound(d->childComponents.cbegin(),
            d->childComponents.cend(), component, [&](const Component *, const Component *child) {
                return comesBefore(priority, displayName, sortingPriority(child->d->variables),
                    child->displayName());
            });
        const qsizetype index = position - d->childComponents.cbegin();
        d->childComponents.insert(index, component);
        d->allChildComponents.insert(index, component);
    }
    component->d->parentComponent = this;
    setTristate(!d->childComponents.isEmpty());
}

void Component::removeComponent(Component *component)
{
    if (component->d->parentComponent != this)
        return;
    component->d->parentComponent = nullptr;
    d->childComponents.removeOne(component);
    d->allChildComponents.removeOne(component);
}

QList<Component *> Component::descendantComponents() const
{
    if (d->core->isUpdater())
        return {};
    QList<Component *> descendants = d->allChildComponents;
    for (const Component *child : std::as_const(d->allChildComponents))
        descendants.append(child->descendantComponents());
    return descendants;
}

bool Component::isVirtual() const
{
    return isTrue(d->variables.value(scVirtual, scFalse));
}

bool Component::isDefault() const
{
    if (isVirtual())
        return false;
    const QString value = d->variables.value(scDefault);
    if (value.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0)
        return isTrue(value);

    try {
        return callScriptMethod(QStringLiteral("isDefault")).toBool();
    } catch (const Error &error) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("isDefaultError"), tr("Cannot resolve isDefault in %1").arg(name()),
            error.message());
        return false;
    }
}

qint64 Component::updateUncompressedSize()
{
    const bool counted = countsForSize(installAction());
    qint64 size = counted ? d->variables.value(scUncompressedSize).toLongLong() : 0;
    for (Component *child : std::as_const(d->allChildComponents))
        size += child->updateUncompressedSize();

    setValue(scUncompressedSizeSum, QString::number(size));
    if (counted || size != 0)
        setData(humanReadableSize(size, 2), UncompressedSizeRole);
    else
        setData(QVariant(), UncompressedSizeRole);
    return size;
}

qint64 Component::uncompressedSize(InstallAction action) const
{
    qint64 size = installAction() == action ? d->variables.value(scUncompressedSize).toLongLong() : 0;
    for (const Component *child : std::as_const(d->allChildComponents))
        size += child->uncompressedSize(action);
    return size;
}

void Component::markAsPerformedInstallation()
{
    d->installationPerformed = true;
}

bool Component::installationPerformed() const
{
    return d->installationPerformed;
}

QStringList Component::splitValue(const QString &key) const
{
    const QString value = d->variables.value(key);
    if (!value.contains(QLatin1Char(',')))
        return value.isEmpty() ? QStringList() : QStringList(value);
    return value.split(commaRegExp(), Qt::SkipEmptyParts);
}

QStringList Component::dependencies() const
{
    return splitValue(scDependencies);
}

QStringList Component::localDependencies() const
{
    return splitValue(scLocalDependencies);
}

QStringList Component::autoDependencies() const
{
    return splitValue(scAutoDependOn);
}

QStringList Component::currentDependencies() const
{
    if (!isInstalled() || updateRequested())
        return dependencies();
    return localDependencies();
}

void Component::appendToList(const QString &key, const QString &entry)
{
    const QString current = d->variables.value(key);
    setValue(key, current.isEmpty() ? entry : current + QLatin1String(", ") + entry);
}

void Component::addDependency(const QString &newDependency)
{
    appendToList(scDependencies, newDependency);
}

void Component::addAutoDependOn(const QString &newDependOn)
{
    appendToList(scAutoDependOn, newDependOn);
}

// An entry that carries a version requirement never equals a name, so it
// never counts as present.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    QStringList autoDependOn = autoDependencies();
    if (autoDependOn.isEmpty())
        return false;

    if (d->core->foundEssentialUpdate()) {
        const QSet<QString> names(autoDependOn.cbegin(), autoDependOn.cend());
        if (!componentsToInstall.contains(names))
            return false;
        return std::any_of(names.cbegin(), names.cend(), [this](const QString &name) {
            const Component *component = d->core->componentByName(name);
            return component && (component->isEssential() || component->isForcedUpdate());
        });
    }

    QSet<QString> known = componentsToInstall;
    const QMap<QString, ZvUpdater::LocalPackage> installed = d->core->localInstalledPackages();
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        known.insert(it.key());
    for (const QString &name : std::as_const(known)) {
        autoDependOn.removeAll(name);
        if (autoDependOn.isEmpty())
            return true;
    }
    return false;
}

bool Component::forcedInstallation() const
{
    return isTrue(d->variables.value(scForcedInstallation, scFalse));
}

bool Component::isEssential() const
{
    return isTrue(d->variables.value(scEssential, scFalse));
}

bool Component::isForcedUpdate() const
{
    return isInstalled() && isTrue(d->variables.value(scForcedUpdate, scFalse));
}

bool Component::isInstalled(const QString &version) const
{
    if (version.isEmpty())
        return d->installed == 1;
    return d->variables.value(scInstalledVersion) == version;
}

void Component::setInstalled()
{
    d->installed = 1;
}

void Component::setUninstalled()
{
    d->installed = 0;
}

bool Component::isUninstalled() const
{
    return d->installed == 0;
}

bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

bool Component::updateRequested() const
{
    return d->updateAvailable && isSelected() && !isUnstable();
}

bool Component::uninstallationRequested() const
{
    if (d->core->isUpdater())
        return false;
    return isInstalled() && !isSelected();
}

bool Component::componentChangeRequested() const
{
    if (updateRequested())
        return true;
    if (isSelectedForInstallation())
        return true;
    return uninstallationRequested();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->updateAvailable = isUpdateAvailable;
}

bool Component::isUpdateAvailable() const
{
    return d->updateAvailable && !isUnstable();
}

// Marks the dependants found before any marking, one level deep, and the
// descendants of each.
void Component::setUnstable(UnstableError error, const QString &message)
{
    const QList<Component *> dependants = d->core->dependees(this);
    markComponentUnstable(error, message);

    const QString dependentMessage = QStringLiteral("Dependent on unstable component");
    const QString descendantMessage = QStringLiteral("Descendant of unstable component");
    for (Component *dependant : dependants) {
        dependant->markComponentUnstable(DepencyToUnstable, dependentMessage);
        const QList<Component *> descendants = dependant->descendantComponents();
        for (Component *descendant : descendants)
            descendant->markComponentUnstable(DescendantOfUnstable, descendantMessage);
    }
    const QList<Component *> descendants = descendantComponents();
    for (Component *descendant : descendants)
        descendant->markComponentUnstable(DescendantOfUnstable, descendantMessage);
}

// An installed component of a package-manager run keeps its check state, so
// that the mark does not turn it into an uninstallation.
void Component::markComponentUnstable(UnstableError error, const QString &message)
{
    setValue(scDefault, scFalse);
    if (d->core->isInstaller() || !isInstalled() || d->core->isUpdater())
        setCheckState(Qt::Unchecked);
    setValue(scUnstable, scTrue);

    const QMetaEnum errors = QMetaEnum::fromType<UnstableError>();
    emit d->core->unstableComponentFound(QLatin1String(errors.valueToKey(error)), message, d->name);
    updateModelData(scDescription, QString());
}

bool Component::isUnstable() const
{
    return d->variables.value(scUnstable) == scTrue;
}

void Component::updateModelData(const QString &key, const QString &value)
{
    // The parent puts its children back in order at its next append.
    if ((key == scSortingPriority || key == scDisplayName) && d->parentComponent)
        d->parentComponent->d->childOrderChanged = true;

    if (key == scVirtual) {
        setData(isTrue(value) ? QVariant::fromValue(PackageManagerCore::virtualComponentsFont())
                              : QVariant::fromValue(QFont()), Qt::FontRole);
        if (Component *parent = d->parentComponent) {
            parent->removeComponent(this);
            parent->appendComponent(this);
        }
        emit virtualStateChanged();
    } else if (key == scDisplayName) {
        setData(value, Qt::DisplayRole);
    } else if (key == QLatin1String("DisplayVersion")) {
        setData(value, DisplayVersionRole);
    } else if (key == QLatin1String("RemoteDisplayVersion")) {
        setData(value, RemoteDisplayVersionRole);
    } else if (key == QLatin1String("ReleaseDate")) {
        setData(value, ReleaseDateRole);
    } else if (key == scUncompressedSize) {
        setData(humanReadableSize(d->variables.value(scUncompressedSizeSum).toLongLong(), 2),
            UncompressedSizeRole);
    } else if (key == scDescription || key == scUpdateText) {
        updateTooltip();
    }
}

// Catalogue texts are escaped before the link markers become anchors, so a
// link target arrives escaped in both the attribute and the text.
void Component::updateTooltip()
{
    const QString description = d->variables.value(scDescription).toHtmlEscaped();
    const QString updateText = d->variables.value(scUpdateText);
    QString tooltip;
    if (d->core->isUpdater() && !updateText.isEmpty()) {
        tooltip = description + QLatin1String("<br>") + tr("Update Info: ")
            + updateText.toHtmlEscaped();
    } else {
        tooltip = QStringLiteral("<html><body>%1</body></html>").arg(description);
    }
    if (isUnstable()) {
        tooltip += QLatin1String("<br>")
            + tr("There was an error loading the selected component. This component cannot be installed.");
    }

    static const QRegularExpression externalLink(QStringLiteral("{external-link}='(.*?)'"));
    if (tooltip.contains(QLatin1String("{external-link}='")))
        tooltip.replace(externalLink, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    setData(tooltip, Qt::ToolTipRole);
}

QDebug operator<<(QDebug debug, Component *component)
{
    debug << "component: " << component->name() << "\n";
    debug << "\tisSelected: \t" << component->isSelected() << "\n";
    debug << "\tisInstalled: \t" << component->isInstalled() << "\n";
    debug << "\tisUninstalled: \t" << component->isUninstalled() << "\n";
    debug << "\tupdateRequested: \t" << component->updateRequested() << "\n";
    debug << "\tinstallationRequested: \t" << component->installationRequested() << "\n";
    debug << "\tuninstallationRequested: \t" << component->uninstallationRequested() << "\n";
    return debug;
}

} // namespace Karvo
