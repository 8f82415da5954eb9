#ifndef KARVO_FILETASKRESULT_H
#define KARVO_FILETASKRESULT_H

#include <metadata/filetaskitem.h>

#include <QByteArray>

namespace Karvo {

// The outcome of one file task item: the file written, the hash of its
// bytes and the item as the task finished it.
class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checksum, const FileTaskItem &item);
    ~FileTaskResult() override;
};

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::FileTaskResult)

#endif // KARVO_FILETASKRESULT_H
