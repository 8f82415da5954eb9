#ifndef KARVO_VERBOSEWRITEROUTPUT_H
#define KARVO_VERBOSEWRITEROUTPUT_H

#include <QIODevice>

namespace Karvo {

// Writes the installation log file.
class VerboseWriterOutput
{
public:
    virtual ~VerboseWriterOutput() = default;

    virtual bool write(const QString &fileName, QIODevice::OpenMode openMode,
        const QByteArray &data) = 0;
};

} // namespace Karvo

#endif // KARVO_VERBOSEWRITEROUTPUT_H
