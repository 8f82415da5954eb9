// The metadata cache's "manifest.json", read when the cache is opened, with
// one entry directory present.
#include "fuzzinput.h"

#include <metadata/metadatacache.h>

#include <QDir>

namespace {

const char Catalogue[] = "<Updates><ApplicationName>A</ApplicationName>"
    "<ApplicationVersion>1</ApplicationVersion><PackageUpdate><Name>A</Name>"
    "<Version>1</Version></PackageUpdate></Updates>";

QString cacheDirectory()
{
    return FuzzInput::workDirectory() + QStringLiteral("/cache");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    // The folders have to exist before the write below, because opening a QFile for writing does
    // not create missing parents.
    if (!QDir().mkpath(cacheDirectory() + QStringLiteral("/entry")))
        std::abort();
    // The size leaves out the terminating null of the literal, which would otherwise end up in the
    // XML.
    FuzzInput::writeFile(QStringLiteral("cache/entry/Updates.xml"),
        reinterpret_cast<const uint8_t *>(Catalogue), sizeof(Catalogue) - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::writeFile(QStringLiteral("cache/manifest.json"), data, size);
    // The cache is built only after the manifest is written, and anew for each input, so that no
    // state passes from one to the next. The entry folder from the initializer stays in place
    // throughout.
    Karvo::MetadataCache cache(cacheDirectory());
    const QList<Karvo::Metadata *> items = cache.items();
    for (Karvo::Metadata *item : items) {
        item->isValid();
        item->checksum();
    }
    return 0;
}
