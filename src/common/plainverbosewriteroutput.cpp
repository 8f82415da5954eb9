#include "plainverbosewriteroutput.h"

#include "fileutils.h"

#include <QFile>

namespace Karvo {

// True only when every byte reached the file, so that a caller can try
// another way to write it.
bool PlainVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    QFile file(fileName);
    if (!file.open(openMode))
        return false;
    if (file.write(data) != data.size() || !file.flush())
        return false;
    setDefaultFilePermissions(&file, PlainFile);
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace Karvo
