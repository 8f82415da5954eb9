/*
 * Forwards locking, unlocking and the error text to a private half that is implemented separately
 * for each platform.
 */
#include "lockfile.h"
#include "lockfile_p.h"

namespace ZvUpdater {

LockFile::LockFile(const QString &name)
    : d(new Private(name))
{
}

LockFile::~LockFile() = default;

bool LockFile::lock()
{
    return d->lock();
}

bool LockFile::unlock()
{
    return d->unlock();
}

QString LockFile::errorString() const
{
    return d->errorString;
}

} // namespace ZvUpdater
