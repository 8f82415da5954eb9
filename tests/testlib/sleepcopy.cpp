/*
 * Copies the system's sleep program under a random name and derives the file and base names from
 * the one stored path.
 */
#include "sleepcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace KarvoTest {

SleepCopy::SleepCopy()
{
    if (!m_dir.isValid())
        return;
    const QString name = QLatin1String("napper")
        + QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1String(".bin");
    const QString path = QDir(QFileInfo(m_dir.path()).canonicalFilePath()).filePath(name);
    // The path is stored after both the copy and its permissions succeed; a failure of either
    // leaves it empty, which isValid() reports.
    if (QFile::copy(QStringLiteral("/usr/bin/sleep"), path)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
        m_path = path;
    }
}

bool SleepCopy::isValid() const
{
    return !m_path.isEmpty();
}

QString SleepCopy::path() const
{
    return m_path;
}

QString SleepCopy::fileName() const
{
    return QFileInfo(m_path).fileName();
}

QString SleepCopy::baseName() const
{
    return QFileInfo(m_path).baseName();
}

} // namespace KarvoTest
