#ifndef KARVO_TEMPPATHDELETER_H
#define KARVO_TEMPPATHDELETER_H

#include <QSet>
#include <QStringList>

namespace Karvo {

// Deletes the files and directory trees it holds, at the latest when destroyed.
// Failures are logged, never thrown.
class TempPathDeleter
{
    Q_DISABLE_COPY(TempPathDeleter)

public:
    explicit TempPathDeleter(const QString &path);
    explicit TempPathDeleter(const QStringList &paths = QStringList());
    ~TempPathDeleter();

    void add(const QString &path);
    void add(const QStringList &paths);

    QStringList paths() const;

    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    QSet<QString> m_paths;
};

} // namespace Karvo

#endif // KARVO_TEMPPATHDELETER_H
