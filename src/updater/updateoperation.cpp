/*
 * Holds what an installer operation carries: arguments, named values, an error, and the files and
 * paths that a removal left behind. toXml() writes a placeholder for the target directory and
 * fromXml() puts the directory of the running program in its place, so stored operations survive a
 * move of the installation. The argument "UNDOOPERATION" separates the operation's own arguments
 * from the rest and can make the undo be skipped. Files that cannot be deleted at once are
 * collected and given to the core on destruction. The core may be null and is tested before it is
 * used.
 */
#include "updateoperation.h"

#include <common/confinement/confineddirectory.h>
#include <common/datastreamversion.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/xmlutils.h>
#include <core/packagemanagercore.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <climits>

namespace ZvUpdater {

// Key of the value that holds the core pointer. A pointer means nothing outside this process, so
// toXml() leaves it out.
static const QString scInstaller = QStringLiteral("installer");
static const QString scUndoOperation = QStringLiteral("UNDOOPERATION");
static const QString scRelocatable = QStringLiteral("@RELOCATABLE_PATH@");
static const QString scExecute = QStringLiteral("Execute");

static QString toBase64(const QVariant &variant)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Writer and reader set the same version; otherwise the format would follow the Qt release in
    // use, and older data might not be readable.
    stream.setVersion(Karvo::DataStreamVersion);
    stream << variant;
    return QString::fromLatin1(bytes.toBase64());
}

static QVariant fromBase64(const QString &text)
{
    QDataStream stream(QByteArray::fromBase64(text.toLatin1()));
    stream.setVersion(Karvo::DataStreamVersion);
    QVariant variant;
    // The stream carries the type as well, so the variant comes back as the type it was written
    // with.
    stream >> variant;
    return variant;
}

static QStringList replacePaths(const QStringList &paths, const QString &before, const QString &after)
{
    QStringList result;
    result.reserve(paths.size());
    for (const QString &path : paths)
        result.append(Karvo::replacePath(path, before, after));
    return result;
}

// A stored text without the placeholder is kept as it is; checking first
// spares cleaning every argument and value of every stored operation.
static QString relocated(const QString &text, const QString &target)
{
    if (!text.contains(scRelocatable))
        return text;
    return Karvo::replacePath(text, scRelocatable, target);
}

// The directory that "@RELOCATABLE_PATH@" stands for when operations are read.
static QString relocationDirectory()
{
    // Inside an application bundle the placeholder stands for the folder around the bundle:
    // /Apps/Tool.app gives /Apps.
    const QString dir = QCoreApplication::applicationDirPath();
    QString bundlePath;
    if (Karvo::isInBundle(dir, &bundlePath))
        return QDir::cleanPath(bundlePath + QLatin1String("/.."));
    return dir;
}

UpdateOperation::UpdateOperation(Karvo::PackageManagerCore *core)
    : m_core(core)
{
    // A static local, so that the type is registered once, with the first operation created.
    static const int registered = qRegisterMetaType<ZvUpdater::UpdateOperation *>();
    Q_UNUSED(registered)
    m_values.insert(scInstaller, QVariant::fromValue(core));
}

UpdateOperation::~UpdateOperation()
{
    // Files are handed to the core here and not when they are registered, so the operation has to
    // be destroyed before the core learns of them.
    if (m_core && !m_delayedDeletionFiles.isEmpty())
        m_core->addFilesForDelayedDeletion(m_delayedDeletionFiles);
}

QDomDocument UpdateOperation::toXml() const
{
    const QString target = m_core ? m_core->value(QStringLiteral("TargetDir")) : QString();
    // Arguments of "Execute" are replaced without cleaning, since they need not be paths and
    // cleaning could alter them, for example by merging double slashes.
    const bool clean = m_name != scExecute;

    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("operation"));
    doc.appendChild(root);
    QDomElement args = doc.createElement(QStringLiteral("arguments"));
    for (const QString &argument : m_arguments) {
        // With the target /opt/tool, the argument /opt/tool/bin/a is stored as
        // @RELOCATABLE_PATH@/bin/a.
        Karvo::appendXmlTextElement(&args, QStringLiteral("argument"),
            Karvo::replacePath(argument, target, scRelocatable, clean));
    }
    root.appendChild(args);
    if (m_values.isEmpty())
        return doc;

    QDomElement values = doc.createElement(QStringLiteral("values"));
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (it.key() == scInstaller)
            continue;
        const QVariant &variant = it.value();
        QString text;
        // The list is tested first because QVariant also calls a string list convertible to
        // QString. Values without a text form are stored as Base64. fromXml() repeats this choice
        // from the type name, so the two have to be changed together.
        if (variant.typeId() == QMetaType::QStringList)
            text = toBase64(replacePaths(variant.toStringList(), target, scRelocatable));
        else if (variant.canConvert<QString>())
            text = Karvo::replacePath(variant.toString(), target, scRelocatable);
        else
            text = toBase64(variant);
        Karvo::appendXmlTextElement(&values, QStringLiteral("value"), text,
            { { QStringLiteral("name"), it.key() },
              { QStringLiteral("type"), QString::fromLatin1(variant.typeName()) } });
    }
    root.appendChild(values);
    return doc;
}

bool UpdateOperation::fromXml(const QString &xml)
{
    QDomDocument doc;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    // After a parse error the operation still has its former arguments and values.
    if (!Karvo::setDomContent(&doc, xml, &errorMessage, &errorLine, &errorColumn)) {
        qCWarning(Karvo::lcInstallerInstallLog) << "Error parsing xml error=" << errorMessage
                                                << "line=" << errorLine << "column=" << errorColumn;
        return false;
    }
    return fromXml(doc);
}

// Replaces the arguments and values by those of the document. Missing elements just leave them
// empty, and the result is true in that case too.
bool UpdateOperation::fromXml(const QDomDocument &doc)
{
    // The directory of the running program, not the "TargetDir" that toXml() used: this is what
    // adapts the paths after a move.
    const QString target = relocationDirectory();
    const QDomElement root = doc.documentElement();

    QStringList args;
    const QDomElement arguments = root.firstChildElement(QStringLiteral("arguments"));
    for (QDomElement element = arguments.firstChildElement(QStringLiteral("argument")); !element.isNull();
            element = element.nextSiblingElement(QStringLiteral("argument"))) {
        args.append(relocated(Karvo::xmlElementText(element), target));
    }
    m_arguments = args;

    m_values.clear();
    const QDomElement values = root.firstChildElement(QStringLiteral("values"));
    for (QDomElement element = values.firstChildElement(QStringLiteral("value")); !element.isNull();
            element = element.nextSiblingElement(QStringLiteral("value"))) {
        const QString name = Karvo::xmlElementAttribute(element, QStringLiteral("name"));
        const QString text = Karvo::xmlElementText(element);
        const QMetaType type = QMetaType::fromName(
            Karvo::xmlElementAttribute(element, QStringLiteral("type")).toLatin1());

        QVariant variant;
        // Counterpart of the choice in toXml(). A text counts as convertible to a string list too,
        // so that type needs a test of its own to be decoded.
        if (type.id() == QMetaType::QStringList || !QVariant(text).canConvert(type)) {
            variant = fromBase64(text);
            if (variant.typeId() == QMetaType::QStringList)
                variant = replacePaths(variant.toStringList(), scRelocatable, target);
        } else if (type.id() == QMetaType::QString) {
            variant = relocated(text, target);
        } else {
            // Other types stay text until they are used: true was stored as "true" with the type
            // "bool", and toBool() on the string gives true again.
            variant = text;
        }
        m_values.insert(name, variant);
    }
    return true;
}

quint64 UpdateOperation::sizeHint()
{
    return 1;
}

QString UpdateOperation::name() const
{
    return m_name;
}

void UpdateOperation::setName(const QString &name)
{
    m_name = name;
}

QString UpdateOperation::operationCommand() const
{
    // The arguments are joined without quoting and include the undo part, so the text cannot be
    // split back reliably.
    return QStringLiteral("%1 %2").arg(m_name, m_arguments.join(QLatin1Char(' ')));
}

UpdateOperation::OperationGroup UpdateOperation::group() const
{
    return m_group;
}

void UpdateOperation::setGroup(const OperationGroup &group)
{
    m_group = group;
}

QStringList UpdateOperation::arguments() const
{
    return m_arguments;
}

void UpdateOperation::setArguments(const QStringList &args)
{
    m_arguments = args;
}

void UpdateOperation::clear()
{
    // Values and error are left as they are; only the arguments go.
    m_arguments.clear();
}

bool UpdateOperation::hasValue(const QString &name) const
{
    return m_values.contains(name);
}

QVariant UpdateOperation::value(const QString &name) const
{
    return m_values.value(name);
}

void UpdateOperation::setValue(const QString &name, const QVariant &value)
{
    m_values.insert(name, value);
}

void UpdateOperation::clearValue(const QString &name)
{
    m_values.remove(name);
}

int UpdateOperation::error() const
{
    return m_error;
}

QString UpdateOperation::errorString() const
{
    return m_errorString;
}

void UpdateOperation::setError(int error, const QString &errorString)
{
    m_error = error;
    // A null string keeps the earlier message; an empty string that is not null replaces it.
    if (!errorString.isNull())
        m_errorString = errorString;
}

void UpdateOperation::setErrorString(const QString &errorString)
{
    m_errorString = errorString;
}

bool UpdateOperation::checkArgumentCount(int minArgCount, int maxArgCount, const QString &argDescription)
{
    // The undo part does not count: the arguments a, b, UNDOOPERATION, c make 2.
    const int argCount = int(parsePerformOperationArguments().count());
    if (argCount >= minArgCount && argCount <= maxArgCount)
        return true;
    setError(InvalidArguments, argumentCountError(argCount, minArgCount, maxArgCount, argDescription));
    return false;
}

QString UpdateOperation::argumentCountError(int argCount, int minArgCount, int maxArgCount,
    const QString &argDescription) const
{
    QString countRange;
    // The order of the tests picks the wording. 2 and 2 give "exactly 2", 1 and INT_MAX "at least
    // 1", 0 and 1 "not more than 1" although "0 or 1" would fit as well, 2 and 3 "2 or 3", and 2
    // and 5 "2 to 5".
    if (minArgCount == maxArgCount)
        countRange = tr("exactly %1").arg(minArgCount);
    else if (maxArgCount == INT_MAX)
        countRange = tr("at least %1").arg(minArgCount);
    else if (minArgCount == 0)
        countRange = tr("not more than %1").arg(maxArgCount);
    else if (maxArgCount == minArgCount + 1)
        countRange = tr("%1 or %2").arg(minArgCount).arg(maxArgCount);
    else
        countRange = tr("%1 to %2").arg(minArgCount).arg(maxArgCount);

    if (argDescription.isEmpty()) {
        return tr("Invalid arguments in %1: %n arguments given, %2 arguments expected.",
                  nullptr, argCount).arg(m_name, countRange);
    }
    // Both texts go into one arg() call, so a "%2" inside the operation's name is not taken for a
    // place to fill.
    return tr("Invalid arguments in %1: %n arguments given, %2 arguments expected "
              "in the form: %3.", nullptr, argCount).arg(m_name, countRange, argDescription);
}

bool UpdateOperation::checkArgumentCount(int argCount)
{
    return checkArgumentCount(argCount, argCount);
}

QStringList UpdateOperation::parsePerformOperationArguments() const
{
    // Everything from the first marker on belongs to the undo; without a marker all arguments are
    // returned.
    const qsizetype index = m_arguments.indexOf(scUndoOperation);
    return index < 0 ? m_arguments : m_arguments.mid(0, index);
}

bool UpdateOperation::skipUndoOperation() const
{
    // After a cancel or a failure the undo is not skipped, even if the marker is present. Without
    // a core the marker alone decides.
    if (m_core && (m_core->status() == Karvo::PackageManagerCore::Canceled
            || m_core->status() == Karvo::PackageManagerCore::Failure)) {
        return false;
    }
    return m_arguments.contains(scUndoOperation);
}

QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    // The equals sign is part of the prefix, so the key "mode" does not match "modes=1". For
    // "mode=a=b" the result is "a=b", and "mode=" gives an empty text, not the default.
    const QString prefix = key + QLatin1Char('=');
    qsizetype found = -1;
    for (qsizetype i = 0; i < m_arguments.size(); ++i) {
        if (!m_arguments.at(i).startsWith(prefix))
            continue;
        // The search goes on after the first match just to warn about a second one.
        if (found >= 0) {
            qCWarning(Karvo::lcInstallerInstallLog).nospace()
                << "There are multiple keys in the arguments calling " << m_name << ". "
                << "Only the first found " << key << " is used: " << m_arguments.join(QLatin1String("; "));
            break;
        }
        found = i;
    }
    return found < 0 ? defaultValue : m_arguments.at(found).mid(prefix.size());
}

void UpdateOperation::setRequiresUnreplacedVariables(bool isRequired)
{
    m_requiresUnreplacedVariables = isRequired;
}

bool UpdateOperation::requiresUnreplacedVariables() const
{
    return m_requiresUnreplacedVariables;
}

// Replaces a text that equals the value of a variable "<name>_OLD" by the
// current value of "<name>".
bool UpdateOperation::variableReplacement(QString *variableValue)
{
    if (!m_core)
        return false;
    // With X_OLD set to /a and X set to /b, the text /a leads to the key X_OLD, which is cut to X,
    // and "@X@" then yields /b. The text is cleaned first, so /a/ is found as well.
    const QString oldValue = QDir::cleanPath(*variableValue);
    QString key = m_core->key(oldValue);
    if (!key.endsWith(QLatin1String("_OLD")))
        return false;
    key.chop(4);
    // When this test or one before it fails, the caller's text is left untouched.
    if (!m_core->containsValue(key))
        return false;
    *variableValue = m_core->replaceVariables(QLatin1Char('@') + key + QLatin1Char('@'));
    qCDebug(Karvo::lcInstallerInstallLog) << "Running above operation with replaced value: " << oldValue
                                          << "has been replaced with" << *variableValue;
    return true;
}

void UpdateOperation::registerForDelayedDeletion(const QStringList &files)
{
    m_delayedDeletionFiles.append(files);
}

QStringList UpdateOperation::filesForDelayedDeletion() const
{
    return m_delayedDeletionFiles;
}

QStringList UpdateOperation::pathsNotRemoved() const
{
    return m_pathsNotRemoved;
}

void UpdateOperation::addPathNotRemoved(const QString &path)
{
    m_pathsNotRemoved.append(path);
}

void UpdateOperation::settle()
{
}

qint64 UpdateOperation::undoStagingSize()
{
    return 0;
}

bool UpdateOperation::hasRunBackups() const
{
    return false;
}

void UpdateOperation::discardRunBackups()
{
}

Karvo::HeldEntries::Holding UpdateOperation::heldEntries() const
{
    return {};
}

void UpdateOperation::keepOthersEntry(const QString &path)
{
    // A root path here means that the entry lies outside the installation. Such an entry is just
    // logged, while one beneath the installation is recorded for pathsNotRemoved().
    if (Karvo::ConfinedDirectory::forPath(path)->path() != QDir::rootPath()) {
        addPathNotRemoved(QDir::cleanPath(path));
        return;
    }
    qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("\"%1\" belongs to another user; the undo "
        "leaves it as it is.").arg(QDir::toNativeSeparators(path));
}

void UpdateOperation::setFolderRemovedAfterUndo(const QString &folder)
{
    // Cleaned like the path in isRemovedAfterUndo(), so that both have the same spelling when they
    // are compared.
    m_folderRemovedAfterUndo = QDir::cleanPath(folder);
}

void UpdateOperation::setFilesRemovedInRun(const std::shared_ptr<const QSet<QString>> &files)
{
    // The set is shared and not copied, and it may be null. Its entries have to be absolute, clean
    // paths to be found later.
    m_filesRemovedInRun = files;
}

bool UpdateOperation::isRemovedAfterUndo(const QString &path) const
{
    // The path is only made absolute and tidied; links in it are not resolved.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return Karvo::isPathInside(clean, m_folderRemovedAfterUndo)
        || (m_filesRemovedInRun && m_filesRemovedInRun->contains(clean));
}

void UpdateOperation::setNotPutBackKept(bool kept)
{
    m_notPutBackKept = kept;
}

void UpdateOperation::warnNotPutBack(const QString &text)
{
    // A kept text is not logged here, so whoever turned keeping on has to fetch it with
    // notPutBack().
    if (m_notPutBackKept)
        m_notPutBack.append(text);
    else
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << text;
}

QStringList UpdateOperation::notPutBack() const
{
    return m_notPutBack;
}

// A file that cannot be removed now (it may be in use) is moved aside and
// deleted later by the core.
bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    // Without a name there is nothing to remove, which counts as success.
    if (file.isEmpty())
        return true;
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = Karvo::ConfinedDirectory::forPath(file);
    QString removal;
    if (directory->removeFile(file, &removal))
        return true;
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too. A file
    // that is already gone counts as removed.
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return true;
    // Beneath the installation a file that stays is never moved by its path;
    // elsewhere it goes to a name of its own in the temporary folder, and
    // without one the removal's own reason tells why it stays.
    QString newName;
    if (directory->path() == QDir::rootPath()) {
        // Creating a temporary file finds a name that is not taken. The file is deleted again at
        // the end of this block, which it must be, because QFile::rename() does not overwrite an
        // existing file.
        QTemporaryFile reserved(QDir::temp().absoluteFilePath(info.fileName()));
        if (reserved.open())
            newName = reserved.fileName();
    }
    if (newName.isEmpty()) {
        // Each failing way out records the file for pathsNotRemoved(); the message is optional, as
        // errorString may be null.
        addPathNotRemoved(file);
        if (errorString)
            *errorString = tr("Cannot remove file \"%1\": %2").arg(QDir::toNativeSeparators(file), removal);
        return false;
    }

    // If the temporary folder is on another file system, QFile::rename() falls back to copying the
    // file and removing the original.
    QFile target(file);
    if (!target.rename(newName)) {
        addPathNotRemoved(file);
        if (errorString) {
            *errorString = tr("Renaming file \"%1\" to \"%2\" failed: %3").arg(QDir::toNativeSeparators(file),
                QDir::toNativeSeparators(newName), target.errorString());
        }
        return false;
    }
    // The new name is registered, not the original path, which is free for a new file from now on.
    registerForDelayedDeletion(QStringList(newName));
    return true;
}

Karvo::PackageManagerCore *UpdateOperation::packageManager() const
{
    return m_core;
}

} // namespace ZvUpdater
