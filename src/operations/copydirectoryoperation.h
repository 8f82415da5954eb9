#ifndef KARVO_COPYDIRECTORYOPERATION_H
#define KARVO_COPYDIRECTORYOPERATION_H

#include "operation.h"

#include <QSet>

namespace Karvo {

class ConfinedDirectory;

// Copies the files, directories and symbolic links below a directory and
// records every file and link it made, so that the undo removes just those.
class CopyDirectoryOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)

public:
    explicit CopyDirectoryOperation(PackageManagerCore *core);
    ~CopyDirectoryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool hasRunBackups() const override;
    void discardRunBackups() override;
    bool testOperation() override;
    void settle() override;
    HeldEntries::Holding heldEntries() const override;

    // Files the copy leaves out, by their paths relative to the source
    // directory; whoever asks for it places them another way. They are
    // reported all the same, so the progress log reads as for a full copy.
    void setExcludedFiles(const QSet<QString> &relativePaths);

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    // An entry that "forceOverwrite" replaced, waiting under a backup name
    // beside its place, and the backup's identity.
    struct SetAside
    {
        QString path;
        QString backup;
        QString identity;
    };

    bool setAside(const ConfinedDirectory &directory, const QString &destination, QString *errorString);

    QSet<QString> m_excludedFiles;
    // The directories this object's performs made, a folder before its
    // parent; a stored operation rebuilt for a later run has none.
    QStringList m_createdDirectories;
    // What this object's performs replaced, kept for a rollback in the same
    // run and discarded with the object.
    QList<SetAside> m_setAside;
};

} // namespace Karvo

#endif // KARVO_COPYDIRECTORYOPERATION_H
