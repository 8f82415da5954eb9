#ifndef RCCFIXTURES_H
#define RCCFIXTURES_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

inline bool writeFixture(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray randomBytes(quint32 seed, int size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// size bytes whose qCompress output takes exactly compressedSize bytes: a
// run of zeros in front of random bytes. Empty when none is found.
inline QByteArray contentCompressingTo(int size, int compressedSize)
{
    for (quint32 seed = 1; seed < 50; ++seed) {
        const QByteArray random = randomBytes(seed, size);
        for (int zeros = 0; zeros < size; ++zeros) {
            const QByteArray content = QByteArray(zeros, '\0') + random.mid(zeros);
            const qsizetype compressed = qCompress(content).size();
            if (compressed == compressedSize)
                return content;
            if (compressed < compressedSize)
                break;
        }
    }
    return QByteArray();
}

#endif // RCCFIXTURES_H
