// Binary resource data as start-up finds it among an installer's meta
// resources: whatever the check accepts is registered with Qt's resource
// system, walked and read.
#include "fuzzinput.h"

#include <common/resourcedata.h>

#include <QDirIterator>
#include <QFile>
#include <QResource>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!Karvo::isWellFormedResourceData(bytes))
        return 0;
    const auto *rccData = reinterpret_cast<const uchar *>(bytes.constData());
    if (!QResource::registerResource(rccData, QStringLiteral("/fuzz")))
        return 0;
    QDirIterator it(QStringLiteral(":/fuzz"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
    QResource::unregisterResource(rccData, QStringLiteral("/fuzz"));
    return 0;
}
