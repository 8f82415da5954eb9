#ifndef SOURCEREPOSITORY_H
#define SOURCEREPOSITORY_H

#include <QByteArray>
#include <QMap>
#include <QString>

namespace KarvoTest {

// A package folder <root>/<name> whose package.xml holds the body inside
// <Package>, with one data file and the further meta files; false when a file
// cannot be written.
bool writeSourcePackage(const QString &root, const QString &name, const QByteArray &body = QByteArray(),
    const QMap<QString, QByteArray> &metaFiles = {});

// Generates a repository in target from the package folders below packages,
// metadata split per component. Throws Karvo::Error as the repository tool does.
void generateRepository(const QString &packages, const QString &target);

} // namespace KarvoTest

#endif // SOURCEREPOSITORY_H
