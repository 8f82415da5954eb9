#ifndef COMMANDLINEOPTIONS_H
#define COMMANDLINEOPTIONS_H

#include <QLatin1String>
#include <QStringList>

// The command words of a headless run, each with its short form.
namespace CommandLineOptions {

inline constexpr QLatin1String scInstallShort("in");
inline constexpr QLatin1String scInstallLong("install");
inline constexpr QLatin1String scCheckUpdatesShort("ch");
inline constexpr QLatin1String scCheckUpdatesLong("check-updates");
inline constexpr QLatin1String scUpdateShort("up");
inline constexpr QLatin1String scUpdateLong("update");
inline constexpr QLatin1String scRemoveShort("rm");
inline constexpr QLatin1String scRemoveLong("remove");
inline constexpr QLatin1String scListShort("li");
inline constexpr QLatin1String scListLong("list");
inline constexpr QLatin1String scSearchShort("se");
inline constexpr QLatin1String scSearchLong("search");
inline constexpr QLatin1String scCreateOfflineShort("co");
inline constexpr QLatin1String scCreateOfflineLong("create-offline");
inline constexpr QLatin1String scPurgeShort("pr");
inline constexpr QLatin1String scPurgeLong("purge");
inline constexpr QLatin1String scClearCacheShort("cc");
inline constexpr QLatin1String scClearCacheLong("clear-cache");

// All 18 words, short before long, in the order of the help text.
extern const QStringList scCommandLineInterfaceOptions;

} // namespace CommandLineOptions

#endif // COMMANDLINEOPTIONS_H
