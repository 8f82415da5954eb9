#ifndef KARVO_DOWNLOADER_P_H
#define KARVO_DOWNLOADER_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include <metadata/filetaskitem.h>
#include <metadata/filetaskobserver.h>

#include <QFile>

#include <memory>

namespace Karvo {

// One live request: the item, its target once data arrived and its observer.
struct Data
{
    explicit Data(const FileTaskItem &item)
        : taskItem(item)
        , observer(std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1))
    {
    }

    FileTaskItem taskItem;
    std::unique_ptr<QFile> file;
    std::unique_ptr<FileTaskObserver> observer;
    bool resumed = false;
    qint64 resumeOffset = 0;
    qint64 furthestWritten = 0;
    // Where the file stood when a resume pass last requested it; -1 before.
    qint64 furthestAtResume = -1;
    int resumesWithoutProgress = 0;
    bool credentialsOffered = false;
    // Bytes written since the low-speed window began.
    qint64 receivedInWindow = 0;
};

} // namespace Karvo

#endif // KARVO_DOWNLOADER_P_H
