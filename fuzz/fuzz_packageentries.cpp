// A cached repository's "Updates.xml" read as package entries: the document
// and each entry's meta files, checked against their markers.
#include "fuzzinput.h"

#include <metadata/metadata.h>

#include <QCryptographicHash>
#include <QDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    if (!QDir(FuzzInput::workDirectory()).mkdir(QStringLiteral("A")))
        std::abort();
    const QByteArray script("function Component() {}\n");
    // The marker's name is the SHA-1 of the script in hex, followed by ".sha1". It is computed
    // from the very bytes written below, so the two agree; changing the script changes the name
    // with it.
    const QByteArray marker = QCryptographicHash::hash(script, QCryptographicHash::Sha1).toHex()
        + ".sha1";
    FuzzInput::writeFile(QStringLiteral("A/script.qs"),
        reinterpret_cast<const uint8_t *>(script.constData()), size_t(script.size()));
    // The name alone carries the checksum, so the file is empty: writing zero bytes returns 0,
    // which writeFile() accepts as complete.
    FuzzInput::writeFile(QStringLiteral("A/") + QString::fromLatin1(marker), nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Only the catalogue changes between inputs; the folder "A" from the initializer is there for
    // entries to refer to.
    FuzzInput::writeFile(QStringLiteral("Updates.xml"), data, size);
    const Karvo::Metadata metadata(FuzzInput::workDirectory());
    metadata.isValid();
    metadata.updatesDocument();
    return 0;
}
