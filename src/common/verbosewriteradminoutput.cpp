#include "verbosewriteradminoutput.h"

#include "adminrightsprovider.h"
#include "privilegedfileaccess.h"

#include <QtCore/private/qabstractfileengine_p.h>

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
    PrivilegedFileAccess *access = PrivilegedFileAccess::instance();
    const bool wasActive = access && access->isActive();
    if (!wasActive)
        m_core->gainAdminRights();

    bool written = false;
    if (access) {
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(fileName);
        if (engine->open(openMode, std::nullopt)) {
            written = engine->write(data.constData(), data.size()) == data.size();
            written = engine->close() && written;
        }
    }

    if (!wasActive)
        m_core->dropAdminRights();
    return written;
}

} // namespace Karvo
