#include "temporaryroot.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace KarvoTest {

TemporaryRoot::TemporaryRoot()
    : m_dir(QDir::tempPath() + QStringLiteral("/t-XXXXXX"))
    , m_previous(qgetenv("TMPDIR"))
    , m_hadPrevious(qEnvironmentVariableIsSet("TMPDIR"))
{
    // Sticky and open to all, as the system's: the rows run as an ordinary
    // user keep their files here too. A short name: a socket path below it
    // must stay within the 107 bytes a local socket may have.
    m_valid = m_dir.isValid() && ::chmod(QFile::encodeName(m_dir.path()).constData(), 01777) == 0;
    if (m_valid)
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
}

TemporaryRoot::~TemporaryRoot()
{
    if (m_hadPrevious)
        qputenv("TMPDIR", m_previous);
    else
        qunsetenv("TMPDIR");
}

bool TemporaryRoot::isValid() const
{
    return m_valid;
}

QString TemporaryRoot::path() const
{
    return m_dir.path();
}

} // namespace KarvoTest
