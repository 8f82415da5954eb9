#ifndef KARVO_PACKAGEMANAGERCORE_H
#define KARVO_PACKAGEMANAGERCORE_H

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace Karvo {

class PackageManagerCorePrivate;
class PackageManagerProxyFactory;

// The one core object of a run: its value store and its status.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5,
        EssentialUpdated = 6,
        NoPackagesFound = 7,
        MetaDownloadFailure = 8
    };
    Q_ENUM(Status)

    PackageManagerCore(qint64 magicMarker, const QHash<QString, QString> &params,
        bool commandLineInstance = false);
    ~PackageManagerCore() override;

    QString value(const QString &key, const QString &defaultValue = QString(), const int &format = 0) const;
    bool containsValue(const QString &key) const;
    QString key(const QString &value) const;
    QString replaceVariables(const QString &text) const;

    Status status() const;
    QString error() const;

    bool isCommandLineInstance() const;
    void setCommandLineInstance(bool commandLineInstance);

    PackageManagerProxyFactory *proxyFactory() const;
    void setProxyFactory(PackageManagerProxyFactory *factory);

    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

    Q_INVOKABLE QList<QVariant> execute(const QString &program,
        const QStringList &arguments = QStringList(), const QString &stdIn = QString(),
        const QString &stdInCodec = QStringLiteral("latin1"),
        const QString &stdOutCodec = QStringLiteral("latin1")) const;
    Q_INVOKABLE bool executeDetached(const QString &program,
        const QStringList &arguments = QStringList(),
        const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    Q_INVOKABLE bool operationExists(const QString &name);
    Q_INVOKABLE static QString findLibrary(const QString &name,
        const QStringList &paths = QStringList());
    Q_INVOKABLE static QString findPath(const QString &name,
        const QStringList &paths = QStringList());

    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    Q_INVOKABLE QString readFile(const QString &filePath, const QString &codecName) const;
    Q_INVOKABLE QString readConsoleLine(const QString &title = QString(), qint64 maxlen = 0) const;
    Q_INVOKABLE QString toNativeSeparators(const QString &path);
    Q_INVOKABLE QString fromNativeSeparators(const QString &path);

    QString targetDirWarning(const QString &targetDirectory) const;
    bool installationAllowedToDirectory(const QString &targetDirectory);

    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath, int timeout = 30000) const;
    Q_INVOKABLE void setAllowedRunningProcesses(const QStringList &processes);
    Q_INVOKABLE QStringList allowedRunningProcesses() const;

public Q_SLOTS:
    void setCanceled();

Q_SIGNALS:
    void statusChanged(Karvo::PackageManagerCore::Status status);

private:
    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> const d;
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERCORE_H
