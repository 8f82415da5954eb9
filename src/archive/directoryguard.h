#ifndef KARVO_DIRECTORYGUARD_H
#define KARVO_DIRECTORYGUARD_H

#include <QCoreApplication>
#include <QStringList>

namespace Karvo {

// Creates a missing extraction target and removes it again unless released.
class DirectoryGuard
{
    Q_DECLARE_TR_FUNCTIONS(DirectoryGuard)
    Q_DISABLE_COPY(DirectoryGuard)

public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();

    QStringList tryCreate();
    void release();

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
    QStringList m_createdLevels;
};

} // namespace Karvo

#endif // KARVO_DIRECTORYGUARD_H
