/*
 * Parses the header and the tree once, in the constructor, and keeps the bytes so that names,
 * hashes and data can be decoded later on request. Tree entries carry offsets relative to the
 * names or data section, which the accessors add to the section starts from the header. Input
 * without a usable header leaves the entry list empty, so isValid() belongs before any lookup.
 */
#ifndef RCCIMAGE_H
#define RCCIMAGE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtEndian>

// Reads a binary resource file as written: header, data, names and tree.
class RccImage
{
public:
    // One 14-byte tree record. The flags decide which fields are filled: child fields for a
    // directory, locale and data offset for a file; the others stay 0.
    struct Entry
    {
        quint32 nameOffset = 0;
        quint16 flags = 0;
        quint32 childCount = 0;
        quint32 firstChild = 0;
        quint16 country = 0;
        quint16 language = 0;
        quint32 dataOffset = 0;

        bool isDirectory() const { return flags & 0x2; }
    };

    explicit RccImage(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        // Magic plus four 4-byte numbers make 20 bytes.
        if (bytes.size() < 20 || !bytes.startsWith("qres"))
            return;
        version = number4(4);
        treeOffset = number4(8);
        dataOffset = number4(12);
        namesOffset = number4(16);
        // The tree is read up to the end of the bytes; a remainder shorter than 14 bytes is
        // ignored.
        for (qsizetype at = treeOffset; at + 14 <= bytes.size(); at += 14) {
            Entry entry;
            entry.nameOffset = number4(at);
            entry.flags = number2(at + 4);
            if (entry.isDirectory()) {
                entry.childCount = number4(at + 6);
                entry.firstChild = number4(at + 10);
            } else {
                entry.country = number2(at + 6);
                entry.language = number2(at + 8);
                entry.dataOffset = number4(at + 10);
            }
            entries.append(entry);
        }
    }

    bool isValid() const { return !entries.isEmpty(); }

    QString name(const Entry &entry) const { return nameAt(entry.nameOffset); }

    QString nameAt(quint32 offset) const
    {
        const qsizetype at = namesOffset + offset;
        const quint16 length = number2(at);
        QString text;
        // The text follows a 2-byte length and a 4-byte hash, hence the 6.
        for (quint16 i = 0; i < length; ++i)
            text.append(QChar(number2(at + 6 + 2 * i)));
        return text;
    }

    quint32 hashAt(quint32 offset) const { return number4(namesOffset + offset + 2); }

    // Every name record of the names section, in order.
    QStringList names() const
    {
        QStringList list;
        for (quint32 offset = 0; namesOffset + offset < treeOffset;) {
            list.append(nameAt(offset));
            // A record of three characters takes 6 + 2 * 3 = 12 bytes.
            offset += 6 + 2 * number2(namesOffset + offset);
        }
        return list;
    }

    // The stored bytes of a file entry's data record.
    QByteArray data(const Entry &entry) const
    {
        // The record starts with its length in 4 bytes, which the result leaves out.
        const qsizetype at = dataOffset + entry.dataOffset;
        return m_bytes.mid(at + 4, number4(at));
    }

    // The index of the entry at a resource path such as "/a/b.txt", or -1.
    int find(const QString &path) const
    {
        // Entry 0 is the root, so "/" gives 0.
        int index = 0;
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const Entry &directory = entries.at(index);
            if (!directory.isDirectory())
                return -1;
            index = -1;
            for (quint32 i = 0; i < directory.childCount; ++i) {
                const int child = int(directory.firstChild + i);
                if (child < entries.size() && name(entries.at(child)) == part) {
                    index = child;
                    break;
                }
            }
            if (index < 0)
                return -1;
        }
        return index;
    }

    quint32 version = 0;
    quint32 treeOffset = 0;
    quint32 dataOffset = 0;
    quint32 namesOffset = 0;
    QList<Entry> entries;

private:
    quint16 number2(qsizetype at) const
    {
        // Reading past the end gives 0 instead of failing.
        return at + 2 <= m_bytes.size() ? qFromBigEndian<quint16>(m_bytes.constData() + at) : 0;
    }
    quint32 number4(qsizetype at) const
    {
        return at + 4 <= m_bytes.size() ? qFromBigEndian<quint32>(m_bytes.constData() + at) : 0;
    }

    QByteArray m_bytes;
};

#endif // RCCIMAGE_H
