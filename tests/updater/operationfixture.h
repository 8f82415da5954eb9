#ifndef OPERATIONFIXTURE_H
#define OPERATIONFIXTURE_H

#include "rebuiltoperation.h"

#include <QDir>
#include <QRegularExpression>

namespace KarvoTest {

// The backup files beside path: its name, a dot and six characters.
inline QStringList backupsOf(const QString &path)
{
    const QFileInfo info(path);
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(info.fileName())
                                     + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QStringList entries = info.dir().entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    return entries.filter(pattern);
}

} // namespace KarvoTest

#endif // OPERATIONFIXTURE_H
