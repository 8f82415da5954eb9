#ifndef KARVO_GLOBALS_H
#define KARVO_GLOBALS_H

#include <QCryptographicHash>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <ostream>

QT_BEGIN_NAMESPACE
class QCommandLineParser;
class QIODevice;
class QProcess;
struct QMetaObject;
QT_END_NAMESPACE

namespace Karvo {

// The child elements of a catalogue "PackageUpdate" entry that name meta files.
extern const QStringList scMetaElements;

const QLoggingCategory &lcInstallerInstallLog();
const QLoggingCategory &lcServer();
const QLoggingCategory &lcProgressIndicator();
const QLoggingCategory &lcDeveloperBuild();

QStringList loggingCategories();

QRegularExpression commaRegExp();
// A flag's text, such as a catalogue's "Essential", compared lower-cased.
bool isTrueText(const QString &text);
bool isFalseText(const QString &text);

// The text with the user info of every URL in it replaced, for logs and
// messages.
QString maskUserInfo(const QString &text, const QString &replacement = QString());
QString htmlToString(const QString &html);
// A sentence without its full stop, for a message that ends with its own;
// an ellipsis stays.
QString withoutFullStop(const QString &text);
QString enumToString(const QMetaObject &metaObject, const char *enumName, int value);

void askForCredentials(QString *user, QString *password, const QString &userPrompt,
    const QString &passwordPrompt);
bool containsReservedCharacters(QString *errorMessage, const QStringList &names);

int sizeFromEnvironment(const char *name, int defaultValue);
// What may be taken of an announced size: the size, a fixed margin and one
// hundredth of the size, at most the largest qint64.
qint64 sizeWithMargin(qint64 announced, qint64 fixedMargin);

void uiDetachedWait(int ms);
bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid = nullptr);
// The programs the process starts lead a session of their own, away from
// the run's terminal and process group: a Ctrl+C or a hang-up there reaches
// the run, which ends them as it sees fit, never them directly.
void startInOwnSession(QProcess *process);

QStringList localeCandidates(const QString &locale);
QStringList checkMutualOptions(const QCommandLineParser &parser, const QStringList &options);

std::ostream &operator<<(std::ostream &stream, const QString &text);

// The hash of what is left in the device; empty when canceled says to stop.
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm,
    const std::atomic_bool *canceled = nullptr);
QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm);
// Whether the text of a ".sha1" companion is the digest's: exactly its 40
// lower-case hexadecimal digits.
bool matchesChecksum(const QByteArray &companion, const QByteArray &sha1);

QString replaceVariables(const QHash<QString, QString> &vars, const QString &str);
QString replaceWindowsEnvironmentVariables(const QString &str);

QStringList parseCommandLineArgs(int argc, char **argv);
bool canCreateSymbolicLinks();

} // namespace Karvo

#endif // KARVO_GLOBALS_H
