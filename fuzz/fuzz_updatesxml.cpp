// A repository's "Updates.xml" catalogue, read by the streaming reader.
#include "fuzzinput.h"

#include <updater/updatesinfo.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZvUpdater::UpdatesInfo info(false);
    info.setFileName(FuzzInput::writeFile(QStringLiteral("Updates.xml"), data, size));
    info.parseFile();
    // The entries are fetched whether or not parsing succeeded, so what a broken catalogue leaves
    // behind is exercised too.
    const QList<ZvUpdater::UpdateInfo> updates = info.updatesInfo();
    for (const ZvUpdater::UpdateInfo &update : updates) {
        // Converting each value to a string touches its contents, not just the container.
        for (auto it = update.data.cbegin(); it != update.data.cend(); ++it)
            it.value().toString();
    }
    return 0;
}
