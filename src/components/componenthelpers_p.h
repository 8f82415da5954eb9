#ifndef KARVO_COMPONENTHELPERS_P_H
#define KARVO_COMPONENTHELPERS_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include <QStringList>

namespace Karvo {

// The keys of the component's values and the rules that several of its files share.
inline const QString scName = QStringLiteral("Name");
inline const QString scDisplayName = QStringLiteral("DisplayName");
inline const QString scDescription = QStringLiteral("Description");
inline const QString scDefault = QStringLiteral("Default");
inline const QString scVirtual = QStringLiteral("Virtual");
inline const QString scCheckable = QStringLiteral("Checkable");
inline const QString scExpandedByDefault = QStringLiteral("ExpandedByDefault");
inline const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
inline const QString scAutoDependOn = QStringLiteral("AutoDependOn");
inline const QString scDependencies = QStringLiteral("Dependencies");
inline const QString scLocalDependencies = QStringLiteral("LocalDependencies");
inline const QString scTreeName = QStringLiteral("TreeName");
inline const QString scAutoTreeName = QStringLiteral("AutoTreeName");
inline const QString scSortingPriority = QStringLiteral("SortingPriority");
inline const QString scUncompressedSize = QStringLiteral("UncompressedSize");
inline const QString scUncompressedSizeSum = QStringLiteral("UncompressedSizeSum");
inline const QString scUpdateText = QStringLiteral("UpdateText");
inline const QString scUnstable = QStringLiteral("Unstable");
inline const QString scVersion = QStringLiteral("Version");
inline const QString scInstalledVersion = QStringLiteral("InstalledVersion");
inline const QString scEssential = QStringLiteral("Essential");
inline const QString scForcedUpdate = QStringLiteral("ForcedUpdate");
inline const QString scOperations = QStringLiteral("Operations");
inline const QString scTrue = QStringLiteral("true");
inline const QString scFalse = QStringLiteral("false");

// The elements of a catalogue entry that a component keeps as its values, in
// the order it sets them. It reads ForcedInstallation, TreeName, Operations
// and the meta elements (scMetaElements) by rules of their own.
inline const QStringList scPackageValueKeys = {
    scName, scDisplayName, scDescription, scDefault, scAutoDependOn,
    QStringLiteral("CompressedSize"), scUncompressedSize, scVersion,
    QStringLiteral("inheritVersionFrom"), scDependencies, QStringLiteral("DownloadableArchives"),
    scVirtual, scSortingPriority, scEssential, scForcedUpdate, scUpdateText,
    QStringLiteral("NewComponent"), QStringLiteral("RequiresAdminRights"), QStringLiteral("Replaces"),
    QStringLiteral("ReleaseDate"), scCheckable, scExpandedByDefault, QStringLiteral("ContentSha1")
};

// The functions of a component script that the component calls.
inline const QString scRetranslateUi = QStringLiteral("retranslateUi");
inline const QString scIsDefault = QStringLiteral("isDefault");
inline const QString scBeginInstallation = QStringLiteral("beginInstallation");
inline const QString scCreateOperations = QStringLiteral("createOperations");
inline const QString scCreateOperationsForArchive = QStringLiteral("createOperationsForArchive");
inline const QString scCreateOperationsForPath = QStringLiteral("createOperationsForPath");
inline const QStringList scScriptCallbacks = { scRetranslateUi, scIsDefault, scBeginInstallation,
    scCreateOperations, scCreateOperationsForArchive, scCreateOperationsForPath };

// A catalogue name must stay inside the component's meta directory.
bool isInsideMetaDirectory(const QString &name);

} // namespace Karvo

#endif // KARVO_COMPONENTHELPERS_P_H
