#ifndef PROBEPROGRAM_H
#define PROBEPROGRAM_H

#include "embeddedconfig.h"

#include <common/loggingutils.h>

#include <cstdio>
#include <memory>

namespace KarvoTest {

// Sets up a child program of the tests: its messages go through the
// library's logging handler, and the installer configuration is embedded
// while the returned object lives. Null, with the error printed, when the
// configuration cannot be embedded.
inline std::unique_ptr<EmbeddedConfig> setUpProbeProgram()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        Karvo::LoggingHandler::instance().messageHandler(type, context, message);
    });
    auto config = std::make_unique<EmbeddedConfig>(installerConfig());
    if (!config->isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(config->errorString()));
        return nullptr;
    }
    return config;
}

} // namespace KarvoTest

#endif // PROBEPROGRAM_H
