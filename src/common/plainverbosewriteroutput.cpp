#include "plainverbosewriteroutput.h"

#include "fileutils.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

namespace {

// The file is opened without following a symbolic link at its path.
int openFlags(QIODevice::OpenMode openMode)
{
    int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= (openMode & QIODevice::ReadWrite) == QIODevice::ReadWrite ? O_RDWR : O_WRONLY;
    if (openMode & QIODevice::Append)
        flags |= O_APPEND;
    if (openMode & QIODevice::Truncate)
        flags |= O_TRUNC;
    return flags;
}

} // namespace

// True only when every byte reached the file, so that a caller can try
// another way to write it. A failed write leaves the file at the length it
// had, so that the next try does not follow a cut-off copy.
bool PlainVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), openFlags(openMode), 0666);
    if (fd < 0)
        return false;
    // Unbuffered: nothing is left to be written after a failure.
    QFile file(fileName);
    struct stat status;
    if (!file.open(fd, openMode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)
            || ::fstat(fd, &status) != 0) {
        return false;
    }
    if (file.write(data) != data.size()) {
        if (S_ISREG(status.st_mode))
            ::ftruncate(fd, status.st_size);
        return false;
    }
    setDefaultFilePermissions(&file, PlainFile);
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace Karvo
