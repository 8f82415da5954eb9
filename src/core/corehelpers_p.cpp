// Rules that several files of the core and its engine share.
#include "corehelpers_p.h"
#include "packagemanagercore.h"

#include <common/errors.h>
#include <common/globals.h>
#include <components/component.h>
#include <remote/adminauthorization.h>
#include <remote/remoteclient.h>
#include <updater/update.h>

#include <QException>

#include <algorithm>

namespace Karvo {

bool holdsPassword(const QSet<Repository> &repositories)
{
    return std::any_of(repositories.cbegin(), repositories.cend(),
        [](const Repository &repository) { return !repository.password().isEmpty(); });
}

bool textIsTrue(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// "RequiresAdminRights" holds for anything but "false".
bool anyRequiresAdminRights(const QList<Component *> &components)
{
    return std::any_of(components.cbegin(), components.cend(), [](const Component *component) {
        return component->value(QStringLiteral("RequiresAdminRights"), QStringLiteral("false"))
            != QLatin1String("false");
    });
}

// An update that goes in before any other, as its catalogue entry says.
bool isEssentialOrForced(const ZvUpdater::Update *update)
{
    return isTrueText(update->data(scEssential).toString())
        || isTrueText(update->data(scForcedUpdate).toString());
}

// The same rule for a component, whether it is installed at the moment or
// not: an update uninstalls what it replaces first.
bool isEssentialOrForced(const Component *component)
{
    return component->isEssential() || isTrueText(component->value(scForcedUpdate));
}

bool gainRights(bool commandLineInstance)
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    if (commandLineInstance) {
        throw Error(PackageManagerCore::tr("Cannot elevate access rights while running from "
            "command line. Please restart the application as administrator."));
    }
    RemoteClient::instance().setActive(true);
    if (RemoteClient::instance().isActive())
        return true;
    throw Error(PackageManagerCore::tr("Error while elevating access rights."));
}

// A worker's exception arrives wrapped and shows its own text.
QString exceptionText(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const Error &error) {
        return error.message();
    } catch (const QUnhandledException &unhandled) {
        if (unhandled.exception())
            return exceptionText(unhandled.exception());
        return QString::fromLocal8Bit(unhandled.what());
    } catch (const std::exception &other) {
        return QString::fromLocal8Bit(other.what());
    }
}

} // namespace Karvo
