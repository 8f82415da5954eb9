// An archive listed, then extracted into a fresh directory. Nothing may appear
// beside that directory.
#include "fuzzinput.h"

#include <archive/libarchivearchive.h>

#include <QDir>

namespace {

// Sorting by name gives a fixed order that can be compared with a literal list, and the hidden and
// system flags keep a stray dot file from going unseen.
QStringList workEntries()
{
    return QDir(FuzzInput::workDirectory()).entryList(QDir::AllEntries | QDir::Hidden
        | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzInput::writeFile(QStringLiteral("input.archive"), data, size);
    const QString target = FuzzInput::workDirectory() + QStringLiteral("/target");

    Karvo::LibArchiveArchive archive(path);
    if (!archive.open(QIODevice::ReadOnly))
        std::abort();
    archive.list();
    archive.extract(target);
    archive.close();

    // Both names are in sorted order, as workEntries() returns them. The shorter list,
    // "input.archive" alone, is accepted too: an archive from which nothing was extracted may
    // leave no target behind.
    const QStringList expected = { QStringLiteral("input.archive"), QStringLiteral("target") };
    const QStringList found = workEntries();
    if (found != expected && found != expected.mid(0, 1)) {
        fprintf(stderr, "Extraction wrote outside its target: %s\n",
            qPrintable(found.join(QLatin1String(", "))));
        std::abort();
    }
    // The next input has to start without a target, or files of this one would mix with its own.
    // The archive file can stay, as writeFile() truncates it.
    QDir(target).removeRecursively();
    return 0;
}
