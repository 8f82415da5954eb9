#ifndef KARVO_COPYFILETASK_H
#define KARVO_COPYFILETASK_H

#include <metadata/abstractfiletask.h>

namespace Karvo {

// Copies local files while hashing them; the content of a ".sha1" target
// becomes the item's expected checksum instead of being hashed.
class CopyFileTask : public AbstractFileTask
{
    Q_OBJECT

public:
    CopyFileTask() = default;
    explicit CopyFileTask(const FileTaskItem &item);
    explicit CopyFileTask(const QList<FileTaskItem> &items);
    explicit CopyFileTask(const QString &source);
    CopyFileTask(const QString &source, const QString &target);

    void setProgressValueInBytes(bool inBytes);

    void doTask(QPromise<FileTaskResult> &promise) override;

Q_SIGNALS:
    void fileDownloaded(const QString &fileName, const QString &displayName);
    void progressChanged(quint64 bytes);

private:
    bool m_progressValueInBytes = false;
};

} // namespace Karvo

#endif // KARVO_COPYFILETASK_H
