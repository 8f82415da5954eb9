#ifndef KARVO_PLAINVERBOSEWRITEROUTPUT_H
#define KARVO_PLAINVERBOSEWRITEROUTPUT_H

#include "verbosewriteroutput.h"

namespace Karvo {

// Writes the installation log file directly.
class PlainVerboseWriterOutput : public VerboseWriterOutput
{
public:
    bool write(const QString &fileName, QIODevice::OpenMode openMode,
        const QByteArray &data) override;
};

} // namespace Karvo

#endif // KARVO_PLAINVERBOSEWRITEROUTPUT_H
