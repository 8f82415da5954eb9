// A resource compiler's collection file, read against a small directory of
// files.
#include "fuzzinput.h"

#include <tools/rcc/rccresourcelibrary.h>

#include <QBuffer>
#include <QDir>
#include <QXmlStreamReader>

namespace {

QString collectionDirectory()
{
    return FuzzInput::workDirectory() + QStringLiteral("/rcc");
}

// File names in the collection are the developer's to choose; the fuzzer
// stays within its directory, so that it never walks the whole file system.
bool namesOnlyFilesBelow(const QByteArray &input)
{
    QXmlStreamReader reader(input);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::Characters)
            continue;
        const QStringView text = reader.text();
        if (text.startsWith(u'/') || text.contains(u".."))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    if (!QDir().mkpath(collectionDirectory() + QStringLiteral("/images")))
        std::abort();
    const uint8_t text[] = "text";
    FuzzInput::writeFile(QStringLiteral("rcc/a.txt"), text, sizeof(text) - 1);
    FuzzInput::writeFile(QStringLiteral("rcc/images/b.png"), text, sizeof(text) - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!namesOnlyFilesBelow(QByteArray::fromRawData(reinterpret_cast<const char *>(data),
            qsizetype(size)))) {
        return 0;
    }
    const QString path = FuzzInput::writeFile(QStringLiteral("rcc/fuzz.qrc"), data, size);

    QBuffer errors;
    errors.open(QIODevice::WriteOnly);
    KarvoTools::RCCResourceLibrary library;
    library.setInputFiles({ path });
    if (library.readFiles(false, errors)) {
        library.dataFiles();
        library.resourceDataFileMap();
    }
    return 0;
}
