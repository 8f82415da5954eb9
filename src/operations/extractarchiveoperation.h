#ifndef KARVO_EXTRACTARCHIVEOPERATION_H
#define KARVO_EXTRACTARCHIVEOPERATION_H

#include "operation.h"

#include <archive/archiveentry.h>
#include <common/confinement/confineddirectory.h>

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <functional>

namespace Karvo {

class PackageManagerCore;

// "Extract": unpacks one archive into a directory, recording every path it
// creates in a list under "installerResources", which its undo removes.
class ExtractArchiveOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)
    Q_DISABLE_COPY(ExtractArchiveOperation)

    friend class WorkerThread;

public:
    explicit ExtractArchiveOperation(PackageManagerCore *core);
    ~ExtractArchiveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    quint64 sizeHint() override;
    // Keeps beside each extracted path the identity of what stands there
    // as the run leaves it.
    void settle() override;
    HeldEntries::Holding heldEntries() const override;

    // The entries the extraction replaced, which wait beside their paths to
    // come back at a rollback of the run.
    bool hasRunBackups() const override;
    void discardRunBackups() override;
    // The files the extraction made, as its undo removes them; none where
    // their list cannot be read.
    QStringList extractedFiles() const;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
    void progressChanged(double);

private:
    class Callback;
    class Worker;
    class Receiver;

    bool refuseAdministeredTarget(const QString &targetDir);
    static QStringList foldersNeeded(const QString &targetDir, const QList<ArchiveEntry> &entries);
    static bool isInFolderWay(const ConfinedDirectory &directory, const QString &path);
    static void addFoldersMadeByInstallation(QStringList *files, const QString &targetDir);
    bool prepareForFile(const ConfinedDirectory &directory, const QString &filename);
    static QString generateBackupName(const QString &fn, const std::function<bool(const QString &)> &exists);
    QString baseDirectory() const;
    QString dataFileName() const;
    void restoreBackups(QStringList *paths, ConfinedDirectory::RenameMode mode);
    bool writeDataFile(const QStringList &paths, QString *errorString);
    QStringList identitiesOf(const QStringList &paths) const;

    bool readDataFileContents(const QString &targetDir, QStringList *resultList, QStringList *identities);
    void startUndoProcess(const QStringList &files, const QStringList &identities);
    void deleteDataFile(const QString &fileName);

    QString m_relocatedDataFileName;
    // Each entry moved aside from its path, and where it waits, until the
    // run keeps or undoes what the extraction did.
    QList<QPair<QString, QString>> m_backupFiles;
    quint64 m_totalEntries = 0;
    // Whether perform has run, so that what backup moved aside is the
    // extraction's to replace.
    bool m_performed = false;
    // What the performs of this run made, newest first.
    QStringList m_extractedFiles;
};

} // namespace Karvo

#endif // KARVO_EXTRACTARCHIVEOPERATION_H
