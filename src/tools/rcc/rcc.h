#ifndef KARVOTOOLS_RCC_H
#define KARVOTOOLS_RCC_H

#include <QString>

QT_BEGIN_NAMESPACE
class QDir;
class QTextStream;
QT_END_NAMESPACE

namespace KarvoTools {

// The resource compiler's command line; argv[0] is the program name used in
// messages. Returns 0 when the output was written, 1 otherwise.
int runRcc(int argc, char *argv[]);

void showHelp(const QString &programName, const QString &error);

// Writes a resource collection naming every file below directory, each as a
// path relative to it beginning with "./". An empty output name means
// standard output.
int createProject(const QString &outputFileName, const QString &directory = QStringLiteral("."));
void dumpRecursive(const QDir &dir, const QString &path, QTextStream &out);

} // namespace KarvoTools

#endif // KARVOTOOLS_RCC_H
