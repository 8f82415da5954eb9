#ifndef FIXTUREFILES_H
#define FIXTUREFILES_H

#include <QByteArray>
#include <QString>

namespace KarvoTest {

// Writes a fixture file, creating its directory; false when that fails.
bool writeFile(const QString &path, const QByteArray &content = QByteArrayLiteral("data"));
// The file's content, empty when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace KarvoTest

#endif // FIXTUREFILES_H
