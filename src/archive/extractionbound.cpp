#include "extractionbound.h"

#include <common/globals.h>

#include <QHash>
#include <QUuid>

#include <mutex>

namespace Karvo {

namespace {

constexpr qint64 FixedMargin = 64 * 1024 * 1024;

} // namespace

ExtractionBound::ExtractionBound(const QString &package, qint64 announced)
    : ExtractionBound(QUuid::createUuid().toRfc4122(), package, announced,
                      sizeWithMargin(announced, FixedMargin))
{
}

ExtractionBound::ExtractionBound(const QByteArray &id, const QString &package, qint64 announced,
                                 qint64 limit, const QString &refusal)
    : m_id(id)
    , m_package(package)
    , m_announced(announced)
    , m_limit(limit)
    , m_refusal(refusal)
{
}

// The privileged server, which hears of the package and its size only,
// keeps it as a package announcing the limit.
std::shared_ptr<ExtractionBound> ExtractionBound::fixed(qint64 limit, const QString &refusal)
{
    return std::shared_ptr<ExtractionBound>(new ExtractionBound(QUuid::createUuid().toRfc4122(),
                                                                QString(), limit, limit, refusal));
}

std::shared_ptr<ExtractionBound> ExtractionBound::shared(const QByteArray &id,
    const QString &package, qint64 announced)
{
    if (id.isEmpty() || announced <= 0)
        return nullptr;
    static std::mutex mutex;
    static QHash<QByteArray, std::shared_ptr<ExtractionBound>> bounds;
    const std::lock_guard<std::mutex> locker(mutex);
    std::shared_ptr<ExtractionBound> &bound = bounds[id];
    if (!bound)
        bound.reset(new ExtractionBound(id, package, announced, sizeWithMargin(announced, FixedMargin)));
    return bound;
}

QByteArray ExtractionBound::id() const
{
    return m_id;
}

QString ExtractionBound::package() const
{
    return m_package;
}

qint64 ExtractionBound::announced() const
{
    return m_announced;
}

bool ExtractionBound::claim(qint64 bytes, QString *errorString)
{
    qint64 written = m_written.load(std::memory_order_relaxed);
    do {
        if (bytes > m_limit - written) {
            if (!m_refusal.isEmpty()) {
                *errorString = m_refusal;
                return false;
            }
            *errorString = tr("the archives of %1 unpack to at least %2 bytes, but the catalogue "
                              "announces %3 bytes.")
                .arg(m_package, QString::number(quint64(written) + quint64(bytes)),
                     QString::number(m_announced));
            return false;
        }
    } while (!m_written.compare_exchange_weak(written, written + bytes, std::memory_order_relaxed));
    return true;
}

void ExtractionBound::release(qint64 bytes)
{
    m_written.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace Karvo
