// filedialogprobe directory|file
//     Asks for a directory or a file without an automatic answer and prints
//     the answer as "answer=<text>", or "error=<text>".
// Exits 2 on bad arguments or a configuration that cannot be served.

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <common/loggingutils.h>
#include <components/qfiledialogproxy.h>
#include <core/packagemanagercore.h>

#include <QCoreApplication>

#include <iostream>

namespace {

void forwardMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Karvo::LoggingHandler::instance().messageHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2)
        return 2;

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid())
        return 2;
    const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);
    qInstallMessageHandler(forwardMessage);

    Karvo::QFileDialogProxy proxy(core.get());
    try {
        const QString answer = arguments.at(1) == QLatin1String("file")
            ? proxy.getOpenFileName(QStringLiteral("Pick a file"), QStringLiteral("/"), QStringLiteral("*"))
            : proxy.getExistingDirectory(QStringLiteral("Pick a directory"), QStringLiteral("/"));
        std::cout << "answer=" << answer.toUtf8().constData() << std::endl;
    } catch (const Karvo::Error &error) {
        std::cout << "error=" << error.message().toUtf8().constData() << std::endl;
    }
    return 0;
}
