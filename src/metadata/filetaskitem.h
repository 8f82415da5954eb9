#ifndef KARVO_FILETASKITEM_H
#define KARVO_FILETASKITEM_H

#include <metadata/abstracttaskdata.h>

namespace Karvo {

// One file to copy or download.
class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    explicit FileTaskItem(const QString &source);
    FileTaskItem(const QString &source, const QString &target);
    ~FileTaskItem() override;

    QString source() const;
    // The source first requested, wherever redirects led the item since.
    QString requestedSource() const;
};

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::FileTaskItem)

#endif // KARVO_FILETASKITEM_H
