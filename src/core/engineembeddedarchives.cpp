// The engine's check of the archives that the installer carries for its components.
#include "packagemanagercore_p.h"

#include <common/binaryformatenginehandler.h>
#include <common/errors.h>
#include <common/globals.h>
#include <components/component.h>

#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>

namespace Karvo {

namespace {

const QLatin1String ChecksumSuffix(".sha1");

struct EmbeddedArchive
{
    QString component;
    QString name;
    QString path;
};

} // namespace

// A component that no repository serves brings its archives inside the
// installer. Each one its catalogue entry names must be there, and each
// carried file must match its ".sha1" companion, as a download must; else
// the installer is damaged and nothing is unpacked.
void PackageManagerCorePrivate::verifyEmbeddedArchives(const QList<Component *> &components)
{
    const auto damaged = [](const QString &reason) {
        return Error(tr("The installer is damaged: %1").arg(reason));
    };

    QList<EmbeddedArchive> archives;
    for (const Component *component : components) {
        if (component->isFromOnlineRepository())
            continue;
        const QString prefix = BinaryFormatEngineHandler::collectionPath(component->name());
        QStringList names = component->archives();
        for (QString &name : names)
            name.remove(0, prefix.size());

        const QStringList listed = component->value(QStringLiteral("DownloadableArchives"))
            .split(commaRegExp(), Qt::SkipEmptyParts);
        for (const QString &archive : listed) {
            const QString name = component->value(QStringLiteral("Version")) + archive;
            if (!names.contains(name)) {
                throw damaged(tr("the archive \"%1\" of component %2 is missing.")
                    .arg(name, component->name()));
            }
        }
        for (const QString &name : std::as_const(names)) {
            if (name.endsWith(ChecksumSuffix) && names.contains(name.chopped(ChecksumSuffix.size())))
                continue;
            if (!names.contains(name + ChecksumSuffix)) {
                throw damaged(tr("the archive \"%1\" of component %2 has no checksum.")
                    .arg(name, component->name()));
            }
            archives.append({ component->name(), name, prefix + name });
        }
    }
    if (archives.isEmpty())
        return;

    std::atomic_bool canceled = false;
    const auto verify = [&canceled, &damaged](const EmbeddedArchive &archive) {
        QFile companion(archive.path + ChecksumSuffix);
        QFile file(archive.path);
        for (QFile *device : { &companion, &file }) {
            if (!device->open(QIODevice::ReadOnly)) {
                throw damaged(tr("cannot read \"%1\" of component %2: %3")
                    .arg(QFileInfo(device->fileName()).fileName(), archive.component,
                        device->errorString()));
            }
        }
        // A companion holds 40 characters; one more is enough to tell.
        const QByteArray expected = companion.read(41);
        const QByteArray sha1 = calculateHash(&file, QCryptographicHash::Sha1, &canceled);
        if (!canceled && !matchesChecksum(expected, sha1)) {
            throw damaged(tr("the archive \"%1\" of component %2 does not match its checksum.")
                .arg(archive.name, archive.component));
        }
    };

    QFutureWatcher<void> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    const QMetaObject::Connection interrupted = connect(core,
        &PackageManagerCore::installationInterrupted, &loop, [&canceled] { canceled = true; });
    const auto disconnectInterrupted = qScopeGuard([&interrupted] { disconnect(interrupted); });
    watcher.setFuture(QtConcurrent::map(QThreadPool::globalInstance(), archives, verify));
    if (!watcher.isFinished())
        loop.exec();
    // A cancel is final: it wins over a fault found before it came.
    try {
        watcher.waitForFinished();
    } catch (const Error &) {
        throwIfCanceledOrFailed();
        throw;
    }
    throwIfCanceledOrFailed();
}

} // namespace Karvo
