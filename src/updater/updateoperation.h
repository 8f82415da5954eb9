#ifndef ZVUPDATER_UPDATEOPERATION_H
#define ZVUPDATER_UPDATEOPERATION_H

#include <common/confinement/heldentries.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace Karvo {
class PackageManagerCore;
}

namespace ZvUpdater {

// One undoable install step: a name, arguments, values kept for its undo,
// and an error code with a text.
class UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)
    Q_DISABLE_COPY(UpdateOperation)

public:
    enum Error {
        NoError = 0,
        InvalidArguments = 1,
        OperationFailed = 128
    };

    enum OperationType {
        Backup,
        Perform,
        Undo
    };

    enum OperationGroup {
        Unpack = 0x1,
        Install = 0x2
    };
    Q_DECLARE_FLAGS(OperationGroups, OperationGroup)

    explicit UpdateOperation(Karvo::PackageManagerCore *core);
    virtual ~UpdateOperation();

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;
    virtual QDomDocument toXml() const;
    virtual bool fromXml(const QString &xml);
    virtual bool fromXml(const QDomDocument &doc);
    virtual quint64 sizeHint();
    // Called once the run that performed the step has done all its steps,
    // before they are stored: a step that records what stands where it
    // wrote takes what stands there now, a later step of the same run
    // having replaced it maybe. Its undo in a later run then knows an
    // entry that the installation puts there afterwards.
    virtual void settle();
    // The bytes that undoOperation() writes to the temporary folder at most,
    // for a run to check before it changes anything that the folder takes
    // them.
    virtual qint64 undoStagingSize();
    // Whether the step keeps entries beside its paths only for a rollback
    // of the run that performed it: what it replaced or moved away.
    virtual bool hasRunBackups() const;
    // Once that run keeps what it did, those entries go, while the run still
    // holds the rights it did the step with; the destructor does so too.
    // Nothing by default.
    virtual void discardRunBackups();
    // The entries the step holds in the installation while it stays
    // installed (Karvo::HeldEntries): those it made, or found the
    // installation's, and its undo would remove. None by default.
    virtual Karvo::HeldEntries::Holding heldEntries() const;

    QString name() const;
    void setName(const QString &name);
    QString operationCommand() const;

    OperationGroup group() const;
    void setGroup(const OperationGroup &group);

    QStringList arguments() const;
    void setArguments(const QStringList &args);
    void clear();

    bool hasValue(const QString &name) const;
    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    void clearValue(const QString &name);

    int error() const;
    QString errorString() const;
    void setError(int error, const QString &errorString = QString());
    void setErrorString(const QString &errorString);

    bool checkArgumentCount(int minArgCount, int maxArgCount, const QString &argDescription = QString());
    bool checkArgumentCount(int argCount);
    // The message of a failed count check for a part of argCount arguments.
    QString argumentCountError(int argCount, int minArgCount, int maxArgCount,
        const QString &argDescription = QString()) const;
    QStringList parsePerformOperationArguments() const;
    bool skipUndoOperation() const;
    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;

    void setRequiresUnreplacedVariables(bool isRequired);
    bool requiresUnreplacedVariables() const;
    bool variableReplacement(QString *variableValue);

    void registerForDelayedDeletion(const QStringList &files);
    QStringList filesForDelayedDeletion() const;
    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);
    // What the operation left although it should have gone: files that
    // deleteFileNowOrLater could neither remove nor move aside, folders that
    // hold another file system.
    QStringList pathsNotRemoved() const;
    // Another user's entry at path, where the undo would put something back
    // or remove it, stays: beneath the installation the run names it once
    // with the other entries it leaves, elsewhere a warning names it now.
    void keepOthersEntry(const QString &path);
    // The folder that goes whole once the undo is done (a complete
    // uninstallation's), never saved: what lies in it need not come back.
    void setFolderRemovedAfterUndo(const QString &folder);
    // The files that the run's undo of other steps removes (the extracted
    // files of the components it removes or updates), never saved: what
    // one of these steps deleted or replaced there need not come back.
    void setFilesRemovedInRun(const std::shared_ptr<const QSet<QString>> &files);
    bool isRemovedAfterUndo(const QString &path) const;
    // Tells the undo to keep its words about what it cannot put back
    // (warnNotPutBack()) for the run, which gives them once it knows that
    // no step of its own does this step's work again; never saved.
    void setNotPutBackKept(bool kept);
    // Gives text as a warning now, or keeps it.
    void warnNotPutBack(const QString &text);
    QStringList notPutBack() const;

    Karvo::PackageManagerCore *packageManager() const;

protected:
    void addPathNotRemoved(const QString &path);

private:
    QString m_name;
    OperationGroup m_group = Install;
    QStringList m_arguments;
    QString m_errorString;
    int m_error = NoError;
    QVariantMap m_values;
    QStringList m_delayedDeletionFiles;
    QStringList m_pathsNotRemoved;
    QString m_folderRemovedAfterUndo;
    std::shared_ptr<const QSet<QString>> m_filesRemovedInRun;
    QStringList m_notPutBack;
    bool m_notPutBackKept = false;
    Karvo::PackageManagerCore *const m_core;
    bool m_requiresUnreplacedVariables = false;
};

} // namespace ZvUpdater

Q_DECLARE_OPERATORS_FOR_FLAGS(ZvUpdater::UpdateOperation::OperationGroups)
Q_DECLARE_METATYPE(ZvUpdater::UpdateOperation *)

#endif // ZVUPDATER_UPDATEOPERATION_H
