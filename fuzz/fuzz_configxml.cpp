// An installer's "config.xml", read strictly and leniently.
#include "fuzzinput.h"

#include <common/errors.h>
#include <config/settings.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzInput::writeFile(QStringLiteral("config.xml"), data, size);
    // Each mode has its own try block, so a file that strict parsing refuses is still read
    // leniently.
    for (const Karvo::Settings::ParseMode mode : { Karvo::Settings::StrictParsing,
             Karvo::Settings::LenientParsing }) {
        try {
            const Karvo::Settings settings = Karvo::Settings::fromFileAndPrefix(path,
                FuzzInput::workDirectory(), mode);
            // The values are dropped; the calls are there to run the conversions behind them on
            // whatever the file held. An Error from one of them is caught as well and skips the
            // remaining calls for that mode.
            settings.repositories();
            settings.productImages();
            settings.runProgramArguments();
            settings.translations();
            settings.localCachePath();
            settings.httpProxy();
            settings.wizardDefaultWidth();
        } catch (const Karvo::Error &) {
        }
    }
    return 0;
}
