// The installed-components record "components.xml". A record that reads
// without error must survive a save unchanged: written, read and written
// again, the bytes are the same.
#include "fuzzinput.h"

#include <updater/localpackagehub.h>

#include <QFile>

namespace {

QByteArray saved(const QString &source, const QString &target)
{
    if (!QFile::copy(source, target))
        std::abort();
    QByteArray bytes;
    {
        ZvUpdater::LocalPackageHub hub;
        hub.setFileName(target);
        if (hub.error() != ZvUpdater::LocalPackageHub::NoError)
            return QByteArray();
        // Adding and removing a package marks the record changed without
        // changing it.
        QString unused = QStringLiteral("unused");
        while (hub.packageNames().contains(unused))
            unused += QLatin1Char('_');
        hub.addPackage(unused, QString(), QString(), {}, QString(), 0, {}, {}, false, false, 0,
            QString(), false, false, QString());
        hub.removePackage(unused);
        if (!hub.writeToDisk())
            std::abort();
    }
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = FuzzInput::writeFile(QStringLiteral("components.xml"), data, size);
    const QString first = FuzzInput::workDirectory() + QStringLiteral("/first.xml");
    const QString second = FuzzInput::workDirectory() + QStringLiteral("/second.xml");
    QFile::remove(first);
    QFile::remove(second);

    const QByteArray written = saved(input, first);
    if (written.isEmpty())
        return 0;
    const QByteArray rewritten = saved(first, second);
    if (rewritten != written) {
        fprintf(stderr, "A saved record changed when saved again:\n%s\n---\n%s\n",
            written.constData(), rewritten.constData());
        std::abort();
    }
    return 0;
}
