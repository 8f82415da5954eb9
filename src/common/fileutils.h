#ifndef KARVO_FILEUTILS_H
#define KARVO_FILEUTILS_H

#include <QFileDevice>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Karvo {

enum DefaultFilePermissions {
    PlainFile = 0x6644,
    ExecutableFile = 0x7755
};

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions);
bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions);

QString humanReadableSize(const qint64 &size, int precision = 2);

} // namespace Karvo

#endif // KARVO_FILEUTILS_H
