#ifndef KARVO_ALIASSOURCE_H
#define KARVO_ALIASSOURCE_H

#include <QMetaType>
#include <QString>

namespace Karvo {

// One alias definition file: how it is read, where it is and how its
// definitions weigh against those of other files.
struct AliasSource
{
    enum class SourceFileFormat {
        Unspecified = -1,
        Xml = 0,
        Json = 1
    };

    AliasSource() = default;
    AliasSource(SourceFileFormat format, const QString &filename, int priority)
        : format(format)
        , filename(filename)
        , priority(priority)
    {}

    static void registerMetaType();

    SourceFileFormat format = SourceFileFormat::Unspecified;
    QString filename;
    int priority = -1;
};

bool operator==(const AliasSource &lhs, const AliasSource &rhs);
size_t qHash(const AliasSource &source, size_t seed = 0) noexcept;

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::AliasSource)

#endif // KARVO_ALIASSOURCE_H
