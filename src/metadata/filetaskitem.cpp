#include "filetaskitem.h"

namespace Karvo {

FileTaskItem::FileTaskItem(const QString &source)
{
    setValue(TaskRole::SourceFile, source);
}

FileTaskItem::FileTaskItem(const QString &source, const QString &target)
{
    setValue(TaskRole::SourceFile, source);
    setValue(TaskRole::TargetFile, target);
}

FileTaskItem::~FileTaskItem() = default;

QString FileTaskItem::source() const
{
    return value(TaskRole::SourceFile).toString();
}

} // namespace Karvo
