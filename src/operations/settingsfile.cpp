/*
 * Changes a settings file through a private copy in a temporary folder, and keeps what an undo
 * needs. load() resolves links, reads the file and opens a QSettings on the copy; the caller edits
 * that store, and save() compares the copy with the bytes read and writes only a difference. The
 * state that load() fills is shared by the later calls, so it has to come first. A replaced value
 * goes through keepOldValue() into the operation or a file beside the settings file, and comes
 * back through oldValueToRestore(). The static functions work from a path or from what an
 * operation stored, without a loaded file.
 */
#include "settingsfile.h"

#include "textfileoperations.h"

#include <common/confinement/confineddirectory.h>
#include <common/datastreamversion.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <updater/mkdiroperation.h>
#include <updater/updateoperations.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

namespace Karvo {

// Permissions of a settings file that the store makes: readable by all.
static const QFileDevice::Permissions scNewFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The value a step replaced, or the file that holds it and that file's
// identity (ConfinedDirectory::entryIdentity()).
static const QString scOldValue = QStringLiteral("oldvalue");
static const QString scOldValueFile = QStringLiteral("oldvaluefile");
static const QString scOldValueIdentity = QStringLiteral("oldvalueidentity");
static const QString scCreatedDir = QStringLiteral("createddir");

// The state of one change. The temporary folder is made together with this object, but a failure
// to make it is reported only by load().
class SettingsFile::Private
{
public:
    QString copyPath() const { return copy.filePath(QStringLiteral("settings")); }
    bool isReadableByOthers() const;

    QString path;
    QSettings::Format format;
    std::shared_ptr<ConfinedDirectory> directory;
    // The file the path leads to.
    QString file;
    bool existed = false;
    bool holdsNoFile = false;
    // The file read, open for rewriteFile().
    QFile current;
    // The bytes as load() read them, which save() compares with the copy to see whether there is
    // anything to write.
    QByteArray content;
    QFileDevice::Permissions permissions = scNewFilePermissions;
    // Of the file that stood there, which the one written in its place gets.
    EntryOwnership ownership;
    // Declared before settings, so it is destroyed after it: a QSettings may still write to its
    // file when it goes, and needs the folder until then.
    QTemporaryDir copy;
    std::optional<QSettings> settings;
};

// Whether every user may pass through the folder and every folder above it.
static bool isOpenToEveryone(const QString &path)
{
    // For /opt/app this checks /opt/app, /opt and /, and one folder without the execute bit for
    // others is enough for a no.
    for (QFileInfo folder(path); ; folder.setFile(folder.absolutePath())) {
        if (!(folder.permissions() & QFileDevice::ExeOther))
            return false;
        if (folder.isRoot())
            return true;
    }
}

// Whether every user may read the file read: its mode lets them, and the
// folders above it let them through.
bool SettingsFile::Private::isReadableByOthers() const
{
    // A file that did not exist counts as readable, as a new one gets permissions that let
    // everyone read it. The mode comes from the open file, not from the path.
    return !existed
        || ((fileMode(current) & QFileDevice::ReadOther) && isOpenToEveryone(QFileInfo(file).absolutePath()));
}

SettingsFile::SettingsFile(const QString &path, QSettings::Format format)
    : d(new Private)
{
    // Tidies the path as text only; links in it are not followed here, but through linkedPath()
    // when the file is needed.
    d->path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    d->format = format;
    d->directory = directoryOf(d->path);
}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::othersEntry() const
{
    QString ignored;
    // Both the entry itself and the file it leads to are checked, as a link and its target can
    // have different owners. A link that cannot be resolved gives an empty path, which is skipped.
    for (const QString &entry : { d->path, d->directory->linkedPath(d->path, &ignored) }) {
        if (!entry.isEmpty() && d->directory->placeOf(entry, QString()) == ConfinedDirectory::Place::Others)
            return entry;
    }
    return QString();
}

bool SettingsFile::load(QString *errorString)
{
    if (!d->copy.isValid()) {
        *errorString = tr("Cannot make a folder in \"%1\" for a copy of \"%2\": %3").arg(
            QDir::toNativeSeparators(QDir::tempPath()), QDir::toNativeSeparators(d->path), d->copy.errorString());
        return false;
    }
    d->file = d->directory->linkedPath(d->path, errorString);
    d->holdsNoFile = d->file.isEmpty();
    if (d->file.isEmpty())
        return false;

    // The type is looked up first because merely opening a FIFO for reading can block until
    // something writes to it.
    const ConfinedDirectory::EntryType type = d->directory->entryType(d->file);
    if (type == ConfinedDirectory::EntryType::Directory || type == ConfinedDirectory::EntryType::Other) {
        d->holdsNoFile = true;
        *errorString = tr("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(d->file));
        return false;
    }
    d->existed = type != ConfinedDirectory::EntryType::None;
    if (d->existed) {
        QFile &current = d->current;
        if (!d->directory->openFile(&current, d->file, QIODevice::ReadOnly, {}, errorString))
            return false;
        d->content = current.readAll();
        // readAll() returns what it got even when reading broke off, so only the error state tells
        // a partial content from a whole one. Without this check save() could write a shortened
        // file back.
        if (current.error() != QFileDevice::NoError) {
            *errorString = current.errorString();
            return false;
        }
        d->permissions = fileMode(current);
        d->ownership = EntryOwnership::ofFile(current.handle());
        QFile copy(d->copyPath());
        // The flush brings the bytes to the file before QSettings reads it by its path, and shows
        // a full disk here.
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) || copy.write(d->content) != d->content.size()
                || !copy.flush()) {
            *errorString = tr("Cannot write a copy of \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(d->file),
                QDir::toNativeSeparators(copy.fileName()), copy.errorString());
            return false;
        }
    }
    // Opened only once the copy is complete. For a missing file there is no copy yet, and the
    // store starts empty.
    d->settings.emplace(d->copyPath(), d->format);
    return true;
}

bool SettingsFile::holdsNoFile() const
{
    return d->holdsNoFile;
}

bool SettingsFile::existed() const
{
    return d->existed;
}

bool SettingsFile::isWritable(QString *errorString) const
{
    QFile file;
    QString fileName;
    // Opened for writing without truncation, so the test leaves the content as it is.
    if (d->existed)
        return d->directory->openFile(&file, d->file, QIODevice::ReadWrite | QIODevice::ExistingOnly, {}, errorString);
    // For a new file the test makes a real one beside the path and removes it again, as the write
    // will need to make one there too.
    if (!d->directory->openFileBeside(&file, d->file, &fileName, errorString))
        return false;
    file.close();
    QString ignored;
    d->directory->removeFile(fileName, &ignored);
    return true;
}

QSettings &SettingsFile::settings()
{
    // The store exists only after a load() that succeeded; using it earlier is undefined.
    return *d->settings;
}

bool SettingsFile::save(QString *errorString)
{
    // Pending changes reach the copy only with this call, and the status below covers them, so it
    // has to precede both the check and the reading of the copy.
    d->settings->sync();
    switch (d->settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::FormatError:
        *errorString = tr("\"%1\" is not a settings file of its format.").arg(QDir::toNativeSeparators(d->file));
        return false;
    default:
        *errorString = tr("Cannot access a copy of \"%1\".").arg(QDir::toNativeSeparators(d->file));
        return false;
    }
    if (!d->existed && d->settings->allKeys().isEmpty())
        return true;

    QFile copy(d->copyPath());
    if (!copy.open(QIODevice::ReadOnly)) {
        *errorString = copy.errorString();
        return false;
    }
    const QByteArray content = copy.readAll();
    // The comparison is by bytes, so an edit that ends in the same content does not touch the
    // file.
    if (d->existed && content == d->content)
        return true;
    if (d->existed)
        return rewriteFile(*d->directory, d->current, d->file, d->content, content, errorString);
    return d->directory->writeFile(d->file, content, d->permissions, errorString, d->ownership);
}

QVariant SettingsFile::writtenValue(const QString &key) const
{
    // Read from a file of its own: the store keeps the values it wrote to
    // the copy as they were set.
    const QString written = d->copy.filePath(QStringLiteral("written"));
    // An invalid value can thus mean that the copy could not be read as well as that the key is
    // missing.
    if (!QFile::copy(d->copyPath(), written))
        return QVariant();
    return QSettings(written, d->format).value(key);
}

bool SettingsFile::remove(QString *errorString)
{
    return d->directory->removeFile(d->file, errorString);
}

QString SettingsFile::identity() const
{
    return d->directory->entryIdentity(d->file);
}

bool SettingsFile::isOwn(const QString &identity) const
{
    // A file that save() made anew does not count here, since existed still tells what load()
    // found.
    return d->existed && d->directory->isOwnEntry(d->file, identity);
}

bool SettingsFile::keepOldValue(Operation *operation, const QVariant &value, QString *errorString) const
{
    // The data file lies in the installation, which may itself be closed to
    // other users.
    const PackageManagerCore *core = operation->packageManager();
    const QString targetDir = core ? core->value(QStringLiteral("TargetDir")) : QString();
    // The operation holds the value itself in three cases: there is none, everyone can read it in
    // the settings file anyway, or the installation is closed to others. For a file of mode 0600
    // and an open installation none applies, and the value goes to a file of its own. An unknown
    // target directory counts as open.
    if (!value.isValid() || d->isReadableByOthers() || (!targetDir.isEmpty() && !isOpenToEveryone(targetDir))) {
        discardOldValue(operation);
        operation->setValue(scOldValue, value);
        return true;
    }
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // keptValue() has to set the same stream version, or it could misread the bytes.
    stream.setVersion(DataStreamVersion);
    stream << value;
    QFile kept;
    QString name;
    if (!d->directory->openFileBeside(&kept, d->file, &name, errorString))
        return false;
    // Flushed before anything kept earlier is given up, so that a failed write leaves the
    // operation as it was.
    if (kept.write(bytes) != bytes.size() || !kept.flush()) {
        *errorString = kept.errorString();
        kept.close();
        QString ignored;
        d->directory->removeFile(name, &ignored);
        return false;
    }
    // Has to stand between the write and the new values: it removes the file kept earlier and
    // clears the very keys that are set next.
    discardOldValue(operation);
    operation->setValue(scOldValueFile, name);
    // Taken from the open file rather than by name, so it belongs to the file just written.
    operation->setValue(scOldValueIdentity, ConfinedDirectory::fileIdentity(kept.handle()));
    return true;
}

bool SettingsFile::oldValueToRestore(const Operation &operation, bool fileExisted, const QString &identity,
                                     QVariant *value) const
{
    // The identity matters only for a file that was there before the step. If such a file is gone
    // by now, the undo is refused without a warning.
    if (fileExisted && !(d->existed && ZvUpdater::isChangedFile(*d->directory, d->current.handle(), identity))) {
        if (d->existed && !isOwn(QString()))
            ZvUpdater::warnChangedSince(d->path);
        return false;
    }
    if (keptValue(operation, value))
        return true;
    qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot undo the change of \"%1\": the earlier value is no "
        "longer kept in \"%2\".").arg(QDir::toNativeSeparators(d->path),
                                       QDir::toNativeSeparators(operation.value(scOldValueFile).toString()));
    return false;
}

bool SettingsFile::keptValue(const Operation &operation, QVariant *value)
{
    // The presence of a file name decides where the value is. With neither form stored, the result
    // is true with an invalid value, which means there was no earlier value.
    if (!operation.hasValue(scOldValueFile)) {
        *value = operation.value(scOldValue);
        return true;
    }
    const QString name = operation.value(scOldValueFile).toString();
    const std::shared_ptr<ConfinedDirectory> directory = directoryOf(name);
    QFile kept;
    QString reason;
    // The identity is checked on the open file, so the file checked is the one read below even if
    // the name changes hands in between.
    if (!directory->openFile(&kept, name, QIODevice::ReadOnly, {}, &reason)
            || !directory->isOwnFile(kept.handle(), operation.value(scOldValueIdentity).toString())) {
        return false;
    }
    QDataStream stream(&kept);
    stream.setVersion(DataStreamVersion);
    stream >> *value;
    // Data that ends early or is damaged sets the status, and then counts as no longer kept.
    return stream.status() == QDataStream::Ok;
}

void SettingsFile::discardOldValue(Operation *operation)
{
    const QString name = operation->value(scOldValueFile).toString();
    if (!name.isEmpty()) {
        const std::shared_ptr<ConfinedDirectory> directory = directoryOf(name);
        QString ignored;
        // Another file that took the name fails this check and stays. The operation's values are
        // cleared below whether or not a file was removed.
        if (directory->isOwnEntry(name, operation->value(scOldValueIdentity).toString()))
            directory->removeFile(name, &ignored);
    }
    operation->clearValue(scOldValue);
    operation->clearValue(scOldValueFile);
    operation->clearValue(scOldValueIdentity);
}

qint64 SettingsFile::stagingSize(const QString &path)
{
    // A file of 10 KB needs up to 20 KB; a missing one has size 0 and needs nothing.
    return 2 * QFileInfo(path).size();
}

bool SettingsFile::makeFolders(Operation *operation, const QString &path, QString *errorString)
{
    ZvUpdater::MkdirOperation mkdir(nullptr);
    mkdir.setArguments(QStringList(QFileInfo(path).absolutePath()));
    // backup() finds the first folder to be made without making it. The root as its result stands
    // for nothing missing, and performOperation() is then skipped.
    mkdir.backup();
    if (mkdir.value(scCreatedDir).toString() != QDir::rootPath() && !mkdir.performOperation()) {
        *errorString = mkdir.errorString();
        return false;
    }
    operation->setValue(scCreatedDir, mkdir.value(scCreatedDir));
    return true;
}

bool SettingsFile::removeMadeFolders(Operation *operation, const QString &path, QString *errorString)
{
    // A fresh operation with the same folder and the stored first made folder is enough for the
    // undo, so the one from makeFolders() need not live on.
    ZvUpdater::MkdirOperation mkdir(operation->packageManager());
    mkdir.setArguments(QStringList(QFileInfo(path).absolutePath()));
    mkdir.setValue(scCreatedDir, operation->value(scCreatedDir));
    if (mkdir.undoOperation())
        return true;
    *errorString = mkdir.errorString();
    return false;
}

QStringList SettingsFile::madeEntries(const Operation &operation, const QString &path)
{
    const QFileInfo info(path);
    // For /opt/app/conf/x.ini with /opt/app as the first folder made, the file comes first,
    // followed by the folders up to /opt/app.
    return QStringList(info.absoluteFilePath())
        + ZvUpdater::madeFolders(info.absolutePath(), operation.value(scCreatedDir).toString());
}

} // namespace Karvo
