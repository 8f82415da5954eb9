#ifndef KARVOTOOLS_RCCFILEINFO_H
#define KARVOTOOLS_RCCFILEINFO_H

#include <QFileInfo>
#include <QLocale>
#include <QMultiMap>
#include <QString>

namespace KarvoTools {

class RCCResourceLibrary;

// One node of the resource tree: the root, a directory or a file. A node owns
// its children; copies start without children and without a parent.
class RCCFileInfo
{
public:
    enum Flags : quint32 {
        NoFlags = 0x00,
        CompressedFlag = 0x01,
        DirectoryFlag = 0x02
    };

    explicit RCCFileInfo(const QString &name = QString(), const QFileInfo &fileInfo = QFileInfo(),
        QLocale::Language language = QLocale::C, QLocale::Territory country = QLocale::AnyTerritory,
        quint32 flags = NoFlags, int compressLevel = -1, int compressThreshold = 70);
    RCCFileInfo(const RCCFileInfo &other);
    RCCFileInfo &operator=(const RCCFileInfo &) = delete;
    ~RCCFileInfo();

    QString resourceName() const;

    qint64 writeDataBlob(RCCResourceLibrary &library, qint64 offset, QString *errorMessage);
    qint64 writeDataName(RCCResourceLibrary &library, qint64 offset);
    void writeDataInfo(RCCResourceLibrary &library);

    quint32 flags;
    QString name;
    QLocale::Language language;
    QLocale::Territory country;
    QFileInfo fileInfo;
    RCCFileInfo *parent = nullptr;
    QMultiMap<QString, RCCFileInfo *> children;
    int compressLevel;
    int compressThreshold;
    qint64 nameOffset = 0;
    qint64 dataOffset = 0;
    qint64 childOffset = 0;
};

bool qt_rcc_compare_hash(const RCCFileInfo *left, const RCCFileInfo *right);

} // namespace KarvoTools

#endif // KARVOTOOLS_RCCFILEINFO_H
