/*
 * Activates a remote client with the server program named by its third argument, prints whether
 * that worked and stays in the event loop.
 */
#include <remote/remoteclient.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;

    Karvo::RemoteClient &client = Karvo::RemoteClient::instance();
    client.init(arguments.at(1), arguments.at(2), Karvo::Protocol::ProductionMode,
        Karvo::Protocol::PlainUser);
    client.setServerProgram(arguments.at(3));
    client.setActive(true);
    std::printf("%s\n", client.isActive() ? "active" : "inactive");
    // exec() blocks next, so a reader on a pipe would otherwise not get the line.
    std::fflush(stdout);
    return app.exec();
}
