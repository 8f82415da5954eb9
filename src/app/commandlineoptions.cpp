/*
 * Defines the list of words that hasCommand() and the check for several commands search; a word
 * absent here does not start a headless run.
 */
#include "commandlineoptions.h"

namespace CommandLineOptions {

const QStringList scCommandLineInterfaceOptions = {
    scInstallShort, scInstallLong,
    scCheckUpdatesShort, scCheckUpdatesLong,
    scUpdateShort, scUpdateLong,
    scRemoveShort, scRemoveLong,
    scListShort, scListLong,
    scSearchShort, scSearchLong,
    scCreateOfflineShort, scCreateOfflineLong,
    scPurgeShort, scPurgeLong,
    scClearCacheShort, scClearCacheLong
};

} // namespace CommandLineOptions
