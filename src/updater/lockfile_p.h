#ifndef ZVUPDATER_LOCKFILE_P_H
#define ZVUPDATER_LOCKFILE_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include "lockfile.h"

#include <QCoreApplication>

namespace ZvUpdater {

class LockFile::Private
{
    Q_DECLARE_TR_FUNCTIONS(LockFile)

public:
    explicit Private(const QString &filename)
        : filename(filename)
    {}

    // Platform half, in lockfile_<platform>.cpp.
    bool lock();
    bool unlock();

    QString errorString;
    QString filename;
    int handle = -1;
    bool locked = false;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_LOCKFILE_P_H
