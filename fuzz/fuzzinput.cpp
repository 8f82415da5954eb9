#include "fuzzinput.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace FuzzInput {

namespace {

QTemporaryDir &directory()
{
    static QTemporaryDir dir;
    return dir;
}

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

void initialize()
{
    qInstallMessageHandler(dropMessage);
    if (!directory().isValid()) {
        fprintf(stderr, "Cannot create a work directory: %s\n",
            qPrintable(directory().errorString()));
        std::abort();
    }
}

QString workDirectory()
{
    return directory().path();
}

QString writeFile(const QString &name, const uint8_t *data, size_t size)
{
    const QString path = directory().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        fprintf(stderr, "Cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        std::abort();
    }
    return path;
}

} // namespace FuzzInput

// libarchive sizes some buffers from an archive's header and reports a failed
// allocation as a damaged archive: let an impossible size fail as it does
// outside the sanitizer instead of ending the run.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
