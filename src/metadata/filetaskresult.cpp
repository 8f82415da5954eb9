/*
 * Packs target, checksum and finished item into role values, the item wrapped in a QVariant.
 */
#include "filetaskresult.h"

namespace Karvo {

FileTaskResult::FileTaskResult(const QString &target, const QByteArray &checksum,
        const FileTaskItem &item)
{
    setValue(TaskRole::Checksum, checksum);
    setValue(TaskRole::TargetFile, target);
    setValue(TaskRole::TaskItem, QVariant::fromValue(item));
}

FileTaskResult::~FileTaskResult() = default;

} // namespace Karvo
