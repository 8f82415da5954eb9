// repositoryprobe <socket> <key> <repository>
//     Builds an offline installer and its core, whose client reaches the
//     privileged server at socket with key, holds rights through it and runs
//     the operation's backup and perform into repository; prints
//     "performed ok" or "performed failed: <error>". A line "undo" on the
//     standard input then runs its undo and prints "undone ok" or
//     "undone failed: <error>". Exits 0 when every step worked.

#include "../offlineinstaller.h"

#include <common/errors.h>

#include <QCoreApplication>

#include <cstdio>

static void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;
    KarvoTest::initOperations();

    const OfflineInstaller installer(defaultCatalogue, true, [&arguments] {
        return std::make_unique<Karvo::PackageManagerCore>(Karvo::BinaryContent::InstallerMarker,
            QList<Karvo::OperationBlob>(), QString(), arguments.at(1), arguments.at(2),
            Karvo::Protocol::DebugMode,
            QHash<QString, QString> { { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt") } },
            false);
    });
    if (!installer.isValid())
        return 2;
    try {
        installer.core()->gainAdminRights();
    } catch (const Karvo::Error &error) {
        print(QStringLiteral("rights failed: ") + error.message());
        return 1;
    }

    const auto operation = installer.operation(arguments.at(3));
    operation->backup();
    const bool performed = operation->performOperation();
    print(performed ? QStringLiteral("performed ok") : QStringLiteral("performed failed: ") + operation->errorString());
    char line[16] = {};
    if (!performed || !std::fgets(line, sizeof line, stdin) || qstrcmp(line, "undo\n") != 0)
        return 1;
    const bool undone = operation->undoOperation();
    print(undone ? QStringLiteral("undone ok") : QStringLiteral("undone failed: ") + operation->errorString());
    return undone ? 0 : 1;
}
