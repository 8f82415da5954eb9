#include "verbosewriteradminoutput.h"

#include "adminrightsprovider.h"
#include "plainverbosewriteroutput.h"
#include "confinement/privilegedfileaccess.h"

namespace Karvo {

VerboseWriterAdminOutput::VerboseWriterAdminOutput(AdminRightsProvider *core)
    : m_core(core)
{
}

// Errors from gaining the rights pass to the caller. True only when every
// byte was written.
bool VerboseWriterAdminOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    const PrivilegedFileAccess *access = PrivilegedFileAccess::instance();
    const bool wasActive = access && access->isActive();
    if (!wasActive)
        m_core->gainAdminRights();

    PlainVerboseWriterOutput output;
    const bool written = output.write(fileName, openMode, data);

    if (!wasActive)
        m_core->dropAdminRights();
    return written;
}

} // namespace Karvo
