#ifndef KARVO_EXTRACTARCHIVEOPERATION_H
#define KARVO_EXTRACTARCHIVEOPERATION_H

#include "operation.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <functional>

namespace Karvo {

class ConfinedDirectory;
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

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
    void progressChanged(double);

private:
    class Callback;
    class Worker;
    class Receiver;

    bool refuseAdministeredTarget(const QString &targetDir);
    bool prepareForFile(const ConfinedDirectory &directory, const QString &filename);
    static QString generateBackupName(const QString &fn, const std::function<bool(const QString &)> &exists);
    QString baseDirectory() const;
    QString dataFileName() const;
    void restoreBackups(QStringList *paths);
    bool writeDataFile(const QStringList &paths, QString *errorString);

    bool readDataFileContents(const QString &targetDir, QStringList *resultList);
    void startUndoProcess(const QStringList &files);
    void deleteDataFile(const QString &fileName);

    QString m_relocatedDataFileName;
    QList<QPair<QString, QString>> m_backupFiles;
    quint64 m_totalEntries = 0;
    // What the performs of this run made, newest first.
    QStringList m_extractedFiles;
};

} // namespace Karvo

#endif // KARVO_EXTRACTARCHIVEOPERATION_H
