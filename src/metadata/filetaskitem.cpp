/*
 * Stores source and target as role values and reads the source back from them.
 */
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

QString FileTaskItem::requestedSource() const
{
    // Tests whether the role was set, not whether its text is empty, before falling back to
    // source().
    const QVariant requested = value(TaskRole::RequestedSource);
    return requested.isValid() ? requested.toString() : source();
}

} // namespace Karvo
