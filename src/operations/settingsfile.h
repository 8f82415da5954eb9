#ifndef KARVO_SETTINGSFILE_H
#define KARVO_SETTINGSFILE_H

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <memory>

namespace Karvo {

// A settings file changed through a private copy and written back in one
// rename of a new file beside it, with the owner, group and mode of the one
// it replaces, so that a failure leaves the file as it was. The path is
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

    // Reads the file into the private copy; a missing file reads empty.
    bool load(QString *errorString);
    // After load(): whether a file stood there.
    bool existed() const;
    // After load(): whether the file, or a new one beside it, can be written.
    bool isWritable() const;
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

private:
    class Private;
    std::unique_ptr<Private> const d;
};

} // namespace Karvo

#endif // KARVO_SETTINGSFILE_H
