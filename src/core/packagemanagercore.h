#ifndef KARVO_PACKAGEMANAGERCORE_H
#define KARVO_PACKAGEMANAGERCORE_H

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

namespace Karvo {

class PackageManagerCorePrivate;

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

    PackageManagerCore(qint64 magicMarker, const QHash<QString, QString> &params);
    ~PackageManagerCore() override;

    QString value(const QString &key, const QString &defaultValue = QString(), const int &format = 0) const;
    bool containsValue(const QString &key) const;
    QString key(const QString &value) const;
    QString replaceVariables(const QString &text) const;

    Status status() const;
    QString error() const;

    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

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
