#include "binaryfixture.h"

#include <common/errors.h>

#include <QFile>
#include <QTest>

namespace KarvoTest {

QByteArray patternBytes(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xff);
    return data;
}

QString writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("Cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return file.readAll();
}

QString errorOf(const std::function<void()> &function)
{
    try {
        function();
    } catch (const Karvo::Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace KarvoTest
