// The headless road: fetching, selecting, confirming and installing named components.
#include "packagemanagercore_p.h"

#include <common/consolereadscope.h>
#include <common/globals.h>
#include <components/component.h>
#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <components/installercalculator.h>

#include <algorithm>

namespace Karvo {

static bool isAnswer(const QString &answer, const QStringList &accepted)
{
    return std::any_of(accepted.cbegin(), accepted.cend(), [&answer](const QString &text) {
        return answer.compare(text, Qt::CaseInsensitive) == 0;
    });
}

// The name may carry a version requirement; the model spreads the change.
void PackageManagerCorePrivate::setComponentSelection(const QString &id, Qt::CheckState state)
{
    ComponentModel *model = isUpdater() ? core->updaterComponentModel() : core->defaultComponentModel();
    const Component *component = core->componentByName(id);
    if (!component) {
        qCWarning(lcInstallerInstallLog).nospace() << "Unable to set selection for: " << id
            << ". Component not found.";
        return;
    }
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    if (index.isValid())
        model->setData(index, state, Qt::CheckStateRole);
}

// A fetch that failed, was canceled or found nothing ends the road; its
// fallback over every repository category is the fetch's own. Only an alias
// that misses components makes one more attempt, with a new fetch when a
// category is still disabled. A cancel has said so; nothing found while a
// repository could not be read is a failure.
int PackageManagerCorePrivate::fetchComponentsAndInstall(const QStringList &components)
{
    core->defaultComponentModel();
    bool fallbackReposFetched = false;
    bool fetched = core->fetchPackagesWithFallbackRepositories(components, fallbackReposFetched);
    if (fetched && !installFetchedComponents(components, fallbackReposFetched)) {
        fallbackReposFetched = true;
        setStatus(PackageManagerCore::Running);
        if (enableAllCategories()) {
            qCDebug(lcInstallerInstallLog).noquote() << "Components not found with the current selection."
                << "Searching from additional repositories";
            fetched = core->fetchRemotePackagesTree(components);
        }
        if (fetched)
            installFetchedComponents(components, fallbackReposFetched);
    }
    if (!fetched && status == PackageManagerCore::Failure && !unreadRepositoriesOfferedNothing) {
        qCWarning(lcInstallerInstallLog) << "There was a problem with loading the package data.";
    } else if (!fetched && status != PackageManagerCore::Canceled && !failedForUnreadRepositories()) {
        // Names that no repository offers, or a fetch refused for a pending
        // essential update: the command did not do what it was asked.
        qCDebug(lcInstallerInstallLog) << "No components available with the current selection.";
        setStatus(PackageManagerCore::Failure);
    }
    return core->status();
}

// False asks for the other repositories: an alias misses components and
// they were not fetched yet. Every other end leaves a final status.
bool PackageManagerCorePrivate::installFetchedComponents(const QStringList &components,
    bool fallbackReposFetched)
{
    QString reasons;
    bool unstableAliasFound = false;
    if (!core->checkComponentsForInstallation(components, reasons, unstableAliasFound,
            fallbackReposFetched)) {
        if (unstableAliasFound && !fallbackReposFetched)
            return false;
        for (const QString &name : components) {
            const ComponentAlias *alias = core->aliasByName(name);
            if (alias && !alias->componentErrorMessage().isEmpty())
                qCWarning(lcInstallerInstallLog).noquote() << alias->componentErrorMessage();
        }
        qCDebug(lcInstallerInstallLog).noquote() << reasons
            + QLatin1String("No components available with the current selection.");
        return true;
    }
    if (!reasons.isEmpty())
        qCDebug(lcInstallerInstallLog).noquote() << reasons;

    if (calculateComponentsAndRun()) {
        if (isOfflineGenerator())
            qCDebug(lcInstallerInstallLog) << "Created installer to:" << offlineBinaryName();
        else
            qCDebug(lcInstallerInstallLog) << "Components installed successfully";
    }
    return true;
}

// True only when the job ran and the maintenance tool is written; every
// other end leaves a final status.
bool PackageManagerCorePrivate::calculateComponentsAndRun(const std::function<void()> &calculated)
{
    const auto failRecalculation = [this] {
        const QString installError = core->componentsToInstallError();
        setCalculationFailure(installError.isEmpty() ? core->componentsToUninstallError()
                                                     : installError);
        return false;
    };

    const bool ok = core->recalculateAllComponents();
    if (statusCanceledOrFailed()) {
        qCDebug(lcInstallerInstallLog) << "Installation canceled.";
        return false;
    }
    if (!ok)
        return failRecalculation();
    if (calculated)
        calculated();
    if (!acceptLicenseAgreements()) {
        setStatus(PackageManagerCore::Canceled);
        return false;
    }
    loadComponentScripts(installerCalculator()->resolvedComponents(), true);
    // A signal that answered a script's question there cancels the command.
    if (ConsoleReadScope::questionsCanceled())
        setStatus(PackageManagerCore::Canceled);
    if (statusCanceledOrFailed()) {
        qCDebug(lcInstallerInstallLog) << "Installation canceled.";
        return false;
    }
    if (!core->recalculateAllComponents())
        return failRecalculation();

    qCDebug(lcInstallerInstallLog).noquote() << htmlToString(core->componentResolveReasons());
    const bool spaceSufficient = core->checkAvailableSpace();
    qCDebug(lcInstallerInstallLog) << core->availableSpaceMessage();

    if (!spaceSufficient || (!autoConfirmCommand && !askUserConfirmCommand())) {
        qCDebug(lcInstallerInstallLog) << "Installation aborted.";
        if (spaceSufficient)
            setStatus(PackageManagerCore::Canceled);
        else
            setStatus(PackageManagerCore::Failure, core->availableSpaceMessage());
        return false;
    }
    if (!core->run())
        return false;
    core->writeMaintenanceTool();
    if (needToWriteMaintenanceTool && !disableWriteMaintenanceTool) {
        setStatus(PackageManagerCore::Failure, tr("Cannot write the maintenance tool."));
        return false;
    }
    // A run that left files behind still has its records written.
    return status != PackageManagerCore::Failure;
}

// Priority texts compare as strings, the highest first; names within one
// priority ignore case.
bool PackageManagerCorePrivate::acceptLicenseAgreements() const
{
    if (isUninstaller())
        return true;

    const bool maintainer = core->isMaintainer();
    const QList<Component *> toInstall = core->orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        if (!maintainer || !component->isInstalled())
            core->addLicenseItem(component->licenses());
    }

    const QHash<QString, QMap<QString, QString>> groups = core->sortedLicenses();
    QStringList priorities = groups.keys();
    std::sort(priorities.begin(), priorities.end(), std::greater<QString>());
    for (const QString &priority : std::as_const(priorities)) {
        const QMap<QString, QString> &licenses = groups[priority];
        QStringList names = licenses.keys();
        std::sort(names.begin(), names.end(), [](const QString &lhs, const QString &rhs) {
            return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
        });
        for (const QString &name : std::as_const(names)) {
            if (!autoAcceptLicenses && !askUserAcceptLicense(name, licenses.value(name))) {
                qCDebug(lcInstallerInstallLog) << "License" << name << "not accepted by user. Aborting.";
                return false;
            }
            qCDebug(lcInstallerInstallLog) << "License" << name << "accepted by user.";
        }
    }
    return true;
}

// One answer from the console; the end of the input gives the answer
// given, so that no question is asked for ever.
static QString consoleAnswer(const PackageManagerCore *core, const QString &title,
    const QString &atEnd)
{
    const QString answer = core->readConsoleLine(title);
    if (!answer.isNull())
        return answer;
    if (ConsoleReadScope::lastReadInterrupted())
        qCDebug(lcInstallerInstallLog) << "Interrupted, taken as:" << atEnd;
    else
        qCDebug(lcInstallerInstallLog) << "End of input, taken as:" << atEnd;
    return atEnd;
}

// The echo of an answer shows its start, the rest marked by an ellipsis.
static void logUnknownAnswer(const QString &answer)
{
    constexpr qsizetype shownLength = 64;
    if (answer.size() <= shownLength)
        qCDebug(lcInstallerInstallLog) << "Unknown answer:" << answer;
    else
        qCDebug(lcInstallerInstallLog).nospace() << "Unknown answer: " << answer.left(shownLength) << "...";
}

// Answers ignore case and are not trimmed. A canceled run shows no question:
// the licence is rejected at once.
bool PackageManagerCorePrivate::askUserAcceptLicense(const QString &name, const QString &content) const
{
    if (ConsoleReadScope::questionsCanceled())
        return false;
    qCDebug(lcInstallerInstallLog) << "You must accept the terms contained in the following license "
        "agreement before continuing with the installation:" << name;
    forever {
        const QString answer = consoleAnswer(core, QStringLiteral("Accept|Reject|Show"),
            QStringLiteral("Reject"));
        if (isAnswer(answer, { QStringLiteral("Accept"), QStringLiteral("A") }))
            return true;
        if (isAnswer(answer, { QStringLiteral("Reject"), QStringLiteral("R") }))
            return false;
        if (isAnswer(answer, { QStringLiteral("Show"), QStringLiteral("S") }))
            qCDebug(lcInstallerInstallLog).noquote() << content;
        else
            logUnknownAnswer(answer);
    }
}

// A canceled run shows no question: the command is declined at once.
bool PackageManagerCorePrivate::askUserConfirmCommand() const
{
    if (ConsoleReadScope::questionsCanceled())
        return false;
    qCDebug(lcInstallerInstallLog) << "Do you want to continue?";
    forever {
        const QString answer = consoleAnswer(core, QStringLiteral("Yes|No"), QStringLiteral("No"));
        if (isAnswer(answer, { QStringLiteral("Yes"), QStringLiteral("Y") }))
            return true;
        if (isAnswer(answer, { QStringLiteral("No"), QStringLiteral("N") }))
            return false;
        logUnknownAnswer(answer);
    }
}

} // namespace Karvo
