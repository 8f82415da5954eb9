#ifndef KARVO_VERBOSEWRITERADMINOUTPUT_H
#define KARVO_VERBOSEWRITERADMINOUTPUT_H

#include "verbosewriteroutput.h"

namespace Karvo {

class AdminRightsProvider;

// Writes the installation log file as the plain output does, gaining
// the run's administrator rights for it when needed.
class VerboseWriterAdminOutput : public VerboseWriterOutput
{
public:
    explicit VerboseWriterAdminOutput(AdminRightsProvider *core);

    bool write(const QString &fileName, QIODevice::OpenMode openMode,
        const QByteArray &data) override;

private:
    AdminRightsProvider *const m_core;
};

} // namespace Karvo

#endif // KARVO_VERBOSEWRITERADMINOUTPUT_H
