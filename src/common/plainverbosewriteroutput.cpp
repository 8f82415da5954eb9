#include "plainverbosewriteroutput.h"

#include "confinement/confineddirectory.h"
#include "fileutils.h"

#include <QFileInfo>

namespace Karvo {

// True only when every byte reached the file, so that a caller can try
// another way to write it. A failed write leaves the file at the length it
// had, so that the next try does not follow a cut-off copy. The log is
// always appended to, the one mode the writer asks for; it is reached
// beneath the installation's directory, and a link at its path is refused.
bool PlainVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    Q_UNUSED(openMode)
    QString reason;
    return ConfinedDirectory::open(QFileInfo(fileName).absolutePath())->appendToFile(fileName, data,
        QFileDevice::Permissions(PlainFile), &reason);
}

} // namespace Karvo
