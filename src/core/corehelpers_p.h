#ifndef KARVO_COREHELPERS_P_H
#define KARVO_COREHELPERS_P_H

#include <common/repository.h>

#include <QFileDevice>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>

namespace ZvUpdater {
class Update;
} // namespace ZvUpdater

namespace Karvo {

class Component;

// Names and rules that several files of the core and its engine share.
inline const QString scNetworkFile = QStringLiteral("network.xml");
inline const QString scName = QStringLiteral("Name");
inline const QString scEssential = QStringLiteral("Essential");
inline const QString scForcedUpdate = QStringLiteral("ForcedUpdate");

inline constexpr QFileDevice::Permissions scPrivateFile = QFileDevice::ReadOwner
    | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
inline constexpr QFileDevice::Permissions scSharedFile = scPrivateFile
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool holdsPassword(const QSet<Repository> &repositories);
bool textIsTrue(const QString &text);
bool anyRequiresAdminRights(const QList<Component *> &components);
bool isEssentialOrForced(const ZvUpdater::Update *update);
bool isEssentialOrForced(const Component *component);
bool gainRights(bool commandLineInstance);
// The text a job shows for an exception it caught.
QString exceptionText(const std::exception_ptr &exception);

} // namespace Karvo

#endif // KARVO_COREHELPERS_P_H
