/*
 * Counts bytes and entries against limits in atomic counters, so that extractions on several
 * threads draw on one budget without a lock. A claim is charged to the bound's own counter first
 * and then, where setWhole() has set one, to the whole. release() gives bytes back on both.
 */
#include "extractionbound.h"

#include <common/globals.h>

#include <QHash>
#include <QUuid>

#include <mutex>

namespace Karvo {

namespace {

constexpr qint64 FixedMargin = 64 * 1024 * 1024;

// Adds amount to counter unless the sum would pass limit; the count before.
bool reserve(std::atomic<qint64> &counter, qint64 limit, qint64 amount, qint64 *before)
{
    qint64 count = counter.load(std::memory_order_relaxed);
    // A failed exchange loads the value that another thread stored into count, so each round tests
    // the limit against a fresh count. Relaxed order is enough, as the counter guards no other
    // data.
    do {
        // Compares with what is left, since count + amount could overflow. With a limit of 100 and
        // a count of 90, an amount of 10 passes and 11 is refused.
        if (amount > limit - count) {
            *before = count;
            return false;
        }
    } while (!counter.compare_exchange_weak(count, count + amount, std::memory_order_relaxed));
    return true;
}

} // namespace

ExtractionBound::ExtractionBound(const QString &package, qint64 announced)
    : ExtractionBound(QUuid::createUuid().toRfc4122(), package, announced,
                      sizeWithMargin(announced, FixedMargin))
{
}

ExtractionBound::ExtractionBound(const QByteArray &id, const QString &package, qint64 announced,
                                 qint64 limit, const QString &refusal, qint64 entryLimit,
                                 const QString &entryRefusal)
    : m_id(id)
    , m_package(package)
    , m_announced(announced)
    , m_limit(limit)
    , m_refusal(refusal)
    , m_entryLimit(entryLimit)
    , m_entryRefusal(entryRefusal)
{
}

// The privileged server, which hears of the package and its size only,
// keeps it as a package announcing the limit.
std::shared_ptr<ExtractionBound> ExtractionBound::fixed(qint64 limit, const QString &refusal,
                                                       qint64 entryLimit, const QString &entryRefusal)
{
    // Plain new, because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<ExtractionBound>(new ExtractionBound(QUuid::createUuid().toRfc4122(),
        QString(), limit, limit, refusal, entryLimit, entryRefusal));
}

std::shared_ptr<ExtractionBound> ExtractionBound::shared(const QByteArray &id,
    const QString &package, qint64 announced)
{
    if (id.isEmpty() || announced <= 0)
        return nullptr;
    static std::mutex mutex;
    static QHash<QByteArray, std::shared_ptr<ExtractionBound>> bounds;
    const std::lock_guard<std::mutex> locker(mutex);
    // An unknown id gets a null pointer here, which is filled below under the same lock, so two
    // first calls with one id end up with one bound. For a known id the package and size passed
    // are ignored.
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
    return claimHereAndOnWhole(&ExtractionBound::claimOwn, &ExtractionBound::m_written, bytes, errorString);
}

// A claim that the whole refuses is given back here.
bool ExtractionBound::claimHereAndOnWhole(bool (ExtractionBound::*claimOn)(qint64, QString *),
                                          std::atomic<qint64> ExtractionBound::*counter, qint64 amount,
                                          QString *errorString)
{
    if (!(this->*claimOn)(amount, errorString))
        return false;
    // Calls claimOn on the whole directly, so a whole of the whole is not asked. The refund below
    // goes straight to counter, which must therefore be the one that claimOn raises.
    if (m_whole && !(m_whole.get()->*claimOn)(amount, errorString)) {
        *errorString = errorString->arg(m_name);
        (this->*counter).fetch_sub(amount, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool ExtractionBound::claimOwn(qint64 bytes, QString *errorString)
{
    qint64 written;
    if (reserve(m_written, m_limit, bytes, &written))
        return true;
    // A fixed bound brings its own text. The other message adds in quint64, where two non-negative
    // qint64 values cannot overflow: 900 bytes written and 200 claimed are reported as at least
    // 1100.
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

void ExtractionBound::release(qint64 bytes)
{
    // Callers must give back no more than they claimed: a count that is too low lets later claims
    // write past the limit.
    m_written.fetch_sub(bytes, std::memory_order_relaxed);
    if (m_whole)
        m_whole->m_written.fetch_sub(bytes, std::memory_order_relaxed);
}

bool ExtractionBound::claimEntries(qint64 entries, QString *errorString)
{
    return claimHereAndOnWhole(&ExtractionBound::claimOwnEntries, &ExtractionBound::m_entries, entries,
                               errorString);
}

bool ExtractionBound::claimOwnEntries(qint64 entries, QString *errorString)
{
    qint64 counted;
    // The test for a limit comes first, as reserve() with a limit of 0 would refuse every entry.
    if (m_entryLimit <= 0 || reserve(m_entries, m_entryLimit, entries, &counted))
        return true;
    *errorString = m_entryRefusal;
    return false;
}

// Claims read both members without a lock, so this belongs before the bound is used by several
// threads. Bytes claimed earlier are not added to whole, though release() would subtract them
// there.
void ExtractionBound::setWhole(const std::shared_ptr<ExtractionBound> &whole, const QString &name)
{
    m_whole = whole;
    m_name = name;
}

} // namespace Karvo
