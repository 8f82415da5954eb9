#ifndef KARVOTOOLS_DEPOTMILL_P_H
#define KARVOTOOLS_DEPOTMILL_P_H

#include <QByteArray>
#include <QString>

namespace KarvoTools {

// Helpers the parts of the repository generator share; failures throw
// Karvo::Error.
bool hasProcessArgument(const char *argument);
void checkPathComponent(const QString &name);
QString invalidContent(const QString &path);
QByteArray sha1OfFile(const QString &path);
void writeFileAtomically(const QString &path, const QByteArray &data);
void extractArchive(const QString &path, const QString &targetDir, const char *function);
bool isArchiveOrChecksum(const QString &fileName);

} // namespace KarvoTools

#endif // KARVOTOOLS_DEPOTMILL_P_H
