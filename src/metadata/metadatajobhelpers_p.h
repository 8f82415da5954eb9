#ifndef KARVO_METADATAJOBHELPERS_P_H
#define KARVO_METADATAJOBHELPERS_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include <QAuthenticator>
#include <QString>

namespace Karvo {

class Repository;

// Names and rules that several files of the metadata job share.
inline const QString scUpdatesXML = QStringLiteral("Updates.xml");

// What one meta archive may download, and what it may unpack to.
constexpr qint64 MaxMetaArchiveSize = qint64(256) << 20;
constexpr qint64 MaxMetaDataSize = qint64(1) << 30;
constexpr qint64 MaxMetaDataEntries = 50000;
// What the meta archives of one run may unpack to together.
constexpr qint64 MaxRunMetaDataSize = qint64(2) << 30;
constexpr qint64 MaxRunMetaDataEntries = 100000;
// What the catalogues of one run may come to together; their bytes count in
// the run's meta data too.
constexpr qint64 MaxRunCatalogueSize = qint64(512) << 20;

QAuthenticator authenticatorFor(const Repository &repository);
// A repository as messages show it: its display name without user info.
QString shownName(const Repository &repository);

} // namespace Karvo

#endif // KARVO_METADATAJOBHELPERS_P_H
