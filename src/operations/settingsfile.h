#ifndef KARVO_SETTINGSFILE_H
#define KARVO_SETTINGSFILE_H

#include "operation.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <memory>

namespace Karvo {

// A settings file changed through a private copy and written back into the
// file read (as textfileoperations.h's rewriteFile() writes), so that an
// earlier step on it still finds the file it changed; a new file is made in
// one rename of a file beside it. The path is
// resolved beneath its folder: a link there is followed to its file and
// stays a link, and a missing file that a link names is made where the link
// leads. A folder, FIFO, socket or device is refused before it is opened.
class SettingsFile
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::SettingsFile)
    Q_DISABLE_COPY(SettingsFile)

public:
    SettingsFile(const QString &path, QSettings::Format format);
    ~SettingsFile();

    // The entry at the path, or the file a link there leads to, when it is
    // another user's (ConfinedDirectory::Place::Others); empty when neither
    // is. An undo leaves it as it is.
    QString othersEntry() const;
    // Reads the file into the private copy; a missing file reads empty.
    bool load(QString *errorString);
    // After a load() that failed: whether what stands at the path holds no
    // settings for it to read (a folder, a FIFO, a link that leads out),
    // rather than that it could not read the file or write its copy.
    bool holdsNoFile() const;
    // After load(): whether a file stood there.
    bool existed() const;
    // After load(): whether the file, or a new one beside it, can be
    // written; errorString tells why not.
    bool isWritable(QString *errorString) const;
    // After load(): the private copy.
    QSettings &settings();
    // Writes the private copy back when it changed; no new file is made for
    // no keys. A copy that the store cannot read or write writes nothing.
    bool save(QString *errorString);
    // After save(): the key's value as the file now holds it, which the
    // store may have changed in writing it (a lone surrogate becomes a
    // replacement character).
    QVariant writtenValue(const QString &key) const;
    // Removes the file the path leads to, never a link at the path.
    bool remove(QString *errorString);
    // After load() or save(): what tells the file from any that takes its
    // place (ConfinedDirectory::entryIdentity()); empty for none.
    QString identity() const;
    // After load(): whether the file is the installation's own, given the
    // identity it had when a step wrote it (ConfinedDirectory::isOwnEntry()).
    bool isOwn(const QString &identity) const;

    // After load(): keeps value, read from the file, with operation for its
    // undo. Where not every user may read the file (its mode, or a folder
    // above it that lets not every user through) while every user may reach
    // the installation, which holds the maintenance tool's data file, the
    // value goes to a new file beside it that only this process's user may
    // read, whose name and identity the operation keeps in its place: the
    // data file never holds it. What the operation kept before goes once
    // the value is kept. False, with the reason, when it cannot be kept;
    // the operation keeps what it kept then.
    bool keepOldValue(Operation *operation, const QVariant &value, QString *errorString) const;
    // After load(): the value keepOldValue() kept with operation, an invalid
    // one for none, for an undo to write back into the file. False, with a
    // warning where a user can act on it, when it must not be written back:
    // when the file was there before the step (fileExisted) and is not the
    // very one the step wrote, which identity names
    // (ZvUpdater::isChangedFile()), or when the value is no longer kept.
    bool oldValueToRestore(const Operation &operation, bool fileExisted, const QString &identity,
                           QVariant *value) const;
    // The value that keepOldValue() kept with operation, an invalid one for
    // none; false when it is no longer kept.
    static bool keptValue(const Operation &operation, QVariant *value);
    // Removes the file keepOldValue() made, and what operation keeps of it.
    static void discardOldValue(Operation *operation);
    // What the private copy of the file at path takes in the temporary
    // folder at most: the copy, and the store's new one beside it until it
    // replaces the copy.
    static qint64 stagingSize(const QString &path);

    // Makes the folders that the file at path needs, and keeps with
    // operation the first one it made (its value "createddir", as
    // ZvUpdater::MkdirOperation records it). Where they all stand already
    // nothing is made: what they let be written is for the write to tell.
    // False, with the reason.
    static bool makeFolders(Operation *operation, const QString &path, QString *errorString);
    // Removes the folders makeFolders() made, as far as nothing else is in
    // them. False, with the reason, when an empty one cannot go.
    static bool removeMadeFolders(Operation *operation, const QString &path, QString *errorString);
    // The file at path and the folders makeFolders() made for it, which the
    // operation holds while it stays installed.
    static QStringList madeEntries(const Operation &operation, const QString &path);

private:
    class Private;
    std::unique_ptr<Private> const d;
};

} // namespace Karvo

#endif // KARVO_SETTINGSFILE_H
