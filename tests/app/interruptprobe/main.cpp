#include "embeddedconfig.h"
#include "testcore.h"

#include <app/signalinterrupter.h>
#include <common/binarycontent.h>
#include <common/globals.h>

#include <QCoreApplication>

#include <csignal>
#include <iostream>

// interruptprobe [signal]: a run goes on and asks for credentials on the
// console; with "signal", SIGINT arrives after the event loop last ran and
// before the read begins, which must not wait for input then.
// interruptprobe idle: SIGINT and SIGTERM arrive while nothing runs; the
// event loop runs until the handler says that it took a signal.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);
    SignalInterrupter interrupter(core.get());
    if (app.arguments().value(1) == QLatin1String("idle")) {
        QObject::connect(&interrupter, &SignalInterrupter::interrupted, &app, [] {
            std::cout << "interrupted" << std::endl;
            QCoreApplication::quit();
        });
        std::raise(SIGINT);
        std::raise(SIGTERM);
        QCoreApplication::exec();
        std::cout << "canceled before a run: " << interrupter.canceledBeforeRun() << std::endl;
        return 0;
    }

    emit core->statusChanged(Karvo::PackageManagerCore::Running);
    if (app.arguments().value(1) == QLatin1String("signal"))
        std::raise(SIGINT);

    QString user;
    QString password;
    Karvo::askForCredentials(&user, &password, QStringLiteral("Username: "), QStringLiteral("Password: "));
    std::cout << "read " << user.toStdString() << std::endl;
    return 0;
}
