#ifndef KARVO_REMOVEDIRECTORYTHREAD_H
#define KARVO_REMOVEDIRECTORYTHREAD_H

#include <QThread>

namespace Karvo {

// Removes one directory tree; a failure is kept as text for the caller's thread.
class RemoveDirectoryThread : public QThread
{
    Q_OBJECT

public:
    RemoveDirectoryThread(const QString &path, bool ignoreErrors, QObject *parent = nullptr);

    QString errorString() const;

protected:
    void run() override;

private:
    QString m_errorString;
    const QString m_path;
    const bool m_ignoreErrors;
};

} // namespace Karvo

#endif // KARVO_REMOVEDIRECTORYTHREAD_H
