#ifndef KARVO_GLOBALSETTINGSOPERATION_H
#define KARVO_GLOBALSETTINGSOPERATION_H

#include "operation.h"
#include "settingskey.h"

#include <memory>
#include <optional>

namespace Karvo {

class SettingsFile;

// Writes one key of the native settings store, a file or an organization's
// application store, and puts the earlier value back on undo unless the key
// was changed since.
class GlobalSettingsOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::GlobalSettingsOperation)

public:
    explicit GlobalSettingsOperation(PackageManagerCore *core);
    ~GlobalSettingsOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    qint64 undoStagingSize() override;
    HeldEntries::Holding heldEntries() const override;

    // The key that the step changed, once performed.
    std::optional<SettingsKey> changedKey() const;

private:
    // The file of the store the arguments name, in m_fileName.
    std::unique_ptr<SettingsFile> setup(QString *key, QString *value, const QStringList &arguments);
    static QString fileNameOf(const QStringList &arguments);
    // Whether the file is the installation's made one, which the undo
    // removes once empty and no other step holds it.
    bool isMadeFile() const;

    QString m_fileName;
};

} // namespace Karvo

#endif // KARVO_GLOBALSETTINGSOPERATION_H
