/*
 * Serializes single nodes of the resource tree for RCCResourceLibrary, as C++ source text or as
 * raw bytes. writeDataBlob() and writeDataName() write a node's content and name and note in the
 * node where these begin; writeDataInfo() has to run later, as its record is made of those offsets
 * and flags. The first two take the current offset and return the next one, with 0 meaning
 * failure.
 */
#include "rccfileinfo.h"

#include "rccresourcelibrary.h"

#include <QFile>

namespace KarvoTools {

// Offsets in the binary format are unsigned 32-bit numbers.
static constexpr qint64 MaxOffset = 0xffffffff;

RCCFileInfo::RCCFileInfo(const QString &name, const QFileInfo &fileInfo, QLocale::Language language,
    QLocale::Territory country, quint32 flags, int compressLevel, int compressThreshold)
    : flags(flags)
    , name(name)
    , language(language)
    , country(country)
    , fileInfo(fileInfo)
    , compressLevel(compressLevel)
    , compressThreshold(compressThreshold)
{
}

// Leaves parent and children at their defaults: the destructor deletes the children, so sharing
// them between copies would delete them twice.
RCCFileInfo::RCCFileInfo(const RCCFileInfo &other)
    : flags(other.flags)
    , name(other.name)
    , language(other.language)
    , country(other.country)
    , fileInfo(other.fileInfo)
    , compressLevel(other.compressLevel)
    , compressThreshold(other.compressThreshold)
    , nameOffset(other.nameOffset)
    , dataOffset(other.dataOffset)
    , childOffset(other.childOffset)
{
}

RCCFileInfo::~RCCFileInfo()
{
    qDeleteAll(children);
}

QString RCCFileInfo::resourceName() const
{
    // The walk ends at the root, whose empty name yields the leading slash: a.png in images
    // becomes "images/a.png", then "/images/a.png", then ":/images/a.png".
    QString resource = name;
    for (const RCCFileInfo *p = parent; p; p = p->parent)
        resource = p->name + QLatin1Char('/') + resource;
    return QLatin1Char(':') + resource;
}

// Either branch fills 14 bytes in binary form (4+2+4+4 for a directory, 4+2+2+2+4 for a file), so
// a record's position follows from its number alone.
void RCCFileInfo::writeDataInfo(RCCResourceLibrary &library)
{
    const bool text = library.m_outputFormat == RCCResourceLibrary::SourceOutput;
    if (text) {
        library.writeString("  // ");
        library.writeByteArray(resourceName().toLocal8Bit());
        if (language == QLocale::C) {
            library.writeString("\n  ");
        } else {
            library.writeString(" [");
            library.writeByteArray(QByteArray::number(int(country)));
            library.writeString("::");
            library.writeByteArray(QByteArray::number(int(language)));
            library.writeString("]\n  ");
        }
    }

    library.writeNumber4(quint32(nameOffset));
    library.writeNumber2(quint16(flags));
    if (flags & DirectoryFlag) {
        library.writeNumber4(quint32(children.size()));
        library.writeNumber4(quint32(childOffset));
    } else {
        library.writeNumber2(quint16(country));
        library.writeNumber2(quint16(language));
        library.writeNumber4(quint32(dataOffset));
    }
    if (text)
        library.writeChar('\n');
}

// The length field makes a successful result at least offset + 4, so 0 is free to signal failure;
// errorMessage is set in that case.
qint64 RCCFileInfo::writeDataBlob(RCCResourceLibrary &library, qint64 offset, QString *errorMessage)
{
    const bool text = library.m_outputFormat == RCCResourceLibrary::SourceOutput;
    dataOffset = offset;

    const QString path = fileInfo.absoluteFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorMessage = msgOpenReadFailed(path, file.errorString());
        return 0;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *errorMessage = msgOpenReadFailed(path, file.errorString());
        return 0;
    }

    if (compressLevel != 0 && !data.isEmpty()) {
        const QByteArray compressed = qCompress(data, compressLevel);
        // Share saved in percent, truncated: 1000 bytes reduced to 250 save 75 and pass a
        // threshold of 70, while a reduction to 400 saves 60 and the original is stored.
        const int saving = int(100.0 * double(data.size() - compressed.size()) / double(data.size()));
        if (!compressed.isEmpty() && saving >= compressThreshold) {
            data = compressed;
            // Has to be set before writeDataInfo() copies the flags into the record.
            flags |= CompressedFlag;
        }
    }

    const qint64 next = offset + 4 + data.size();
    // Checked before any of this blob is written; it also ensures that the size fits the four-byte
    // length.
    if (library.m_dataOffset + next > MaxOffset) {
        *errorMessage = RCCResourceLibrary::tr("Resource data exceeds the format's 4 GiB offsets at %1\n")
                            .arg(path);
        return 0;
    }

    if (text) {
        library.writeString("  // ");
        library.writeByteArray(path.toLocal8Bit());
        library.writeString("\n  ");
    }
    library.writeNumber4(quint32(data.size()));
    if (text) {
        library.writeString("\n  ");
        const auto *bytes = reinterpret_cast<const quint8 *>(data.constData());
        for (qsizetype i = 0; i < data.size(); ++i) {
            library.writeHex(bytes[i]);
            if (i % 16 == 0)
                library.writeString("\n  ");
        }
        library.writeString("\n  ");
    } else {
        library.writeByteArray(data);
    }
    return next;
}

qint64 RCCFileInfo::writeDataName(RCCResourceLibrary &library, qint64 offset)
{
    const bool text = library.m_outputFormat == RCCResourceLibrary::SourceOutput;
    // Two bytes of length, four of hash and two per UTF-16 unit: "abc" takes 6 + 6 = 12 bytes.
    const qint64 next = offset + 6 + 2 * qint64(name.size());
    if (library.m_namesOffset + next > MaxOffset)
        return 0;

    nameOffset = offset;
    if (text) {
        library.writeString("  // ");
        library.writeByteArray(name.toLocal8Bit());
        library.writeString("\n  ");
    }
    library.writeNumber2(quint16(name.size()));
    if (text)
        library.writeString("\n  ");
    library.writeNumber4(qt_hash(name));
    if (text)
        library.writeString("\n  ");
    for (qsizetype i = 0; i < name.size(); ++i) {
        library.writeNumber2(name.at(i).unicode());
        if (text && i % 16 == 0)
            library.writeString("\n  ");
    }
    if (text)
        library.writeString("\n  ");
    return next;
}

// Orders by hash and not alphabetically, because Qt looks up a name by searching for its hash. It
// must therefore use the same hash that writeDataName() stores.
bool qt_rcc_compare_hash(const RCCFileInfo *left, const RCCFileInfo *right)
{
    return qt_hash(left->name) < qt_hash(right->name);
}

} // namespace KarvoTools
