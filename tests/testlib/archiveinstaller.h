#ifndef ARCHIVEINSTALLER_H
#define ARCHIVEINSTALLER_H

#include "archivefixture.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;

// Local repositories whose components each hold one archive, and an online
// installer made of the built program that installs from them.
namespace KarvoTest {

// The component folder repository/name: its archive "1.0data.tar.gz" of the
// entries and the archive's checksum; an error text, empty on success.
QString writeArchiveComponent(const QString &repository, const QString &name,
                              const QList<FixtureEntry> &entries);

// A catalogue's package entry for such a component.
QByteArray archivePackageUpdate(const QByteArray &name,
                                const QByteArray &dependencies = QByteArray());

// A catalogue's operation element of the step with the arguments.
QByteArray operationXml(const QString &name, const QStringList &arguments);

// Writes dir/installer from a copy of the built program without its debugging
// information, since every install that ends well copies it as the
// maintenance tool; false when that fails.
bool writeOnlineInstaller(const QString &dir, QString *installer);

// Opens root, a test's temporary folder, to every user (0755) and writes an
// online installer in its folder "installer", so that another user may run
// it too; false when that fails.
bool writeSharedInstaller(const QString &root, QString *installer);

// Starts installer on process, output merged, to install component from the
// repository folder into target without asking, also into a folder that is
// not empty, in home. Its home, temporary
// and XDG folders lie below home, made when missing and given home's owner.
// The command, when given, runs the installer (a switch of user).
void startInstall(QProcess *process, const QString &installer, const QString &home,
                  const QString &target, const QString &repository, const QString &component,
                  const QStringList &command = QStringList());

// Starts tool, a maintenance tool, on process with the arguments, in home as
// startInstall does, with the extra environment.
void startTool(QProcess *process, const QString &tool, const QString &home, const QStringList &arguments,
               const QProcessEnvironment &extra = QProcessEnvironment());

// Waits for the process to end, killing it after msecs; its exit code, -1
// when it did not end in time or crashed, with its output in output.
int finishRun(QProcess *process, int msecs, QString *output);

// The lines of a run's output that tell why it failed or what it left, for
// a failed check.
QByteArray failureLines(const QString &output);

// What an installation keeps in its target besides the product, for the
// maintenance tool named tool.
QStringList toolOwnFiles(const QString &tool);

// Every entry below folder, an installation's target, but toolOwnFiles() of
// the tool, by its path from there, sorted.
QStringList productEntries(const QString &folder, const QString &tool);

// The lines of a run's output that warn, tell of a failure or name what the
// run left; none on a normal run.
QStringList warningLines(const QString &output);

} // namespace KarvoTest

#endif // ARCHIVEINSTALLER_H
