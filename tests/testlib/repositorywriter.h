#ifndef REPOSITORYWRITER_H
#define REPOSITORYWRITER_H

#include "archivefixture.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace KarvoTest {

// A local repository being written: its components' archives, meta archives
// and catalogue entries, all of one version.
struct RepositoryWriter
{
    QString folder;
    QByteArray version;
    QByteArray packages;

    // Adds the component whose archive holds entries, with the steps, a
    // licence file of the name (licenceText()) and the lines that its
    // script's createOperations() adds when given; an error text, empty on
    // success.
    QString add(const QString &name, const QList<FixtureEntry> &entries, const QByteArray &steps,
                const QByteArray &dependencies = QByteArray(), const QString &licence = QString(),
                const QByteArray &createOperations = QByteArray());
    // Writes the catalogue; an error text, empty on success.
    QString write() const;

    // The text of the licence that the component of the name ships in the
    // version.
    static QByteArray licenceText(const QString &name, const QByteArray &version);
};

} // namespace KarvoTest

#endif // REPOSITORYWRITER_H
