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

QAuthenticator authenticatorFor(const Repository &repository);

} // namespace Karvo

#endif // KARVO_METADATAJOBHELPERS_P_H
