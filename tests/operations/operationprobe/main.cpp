// operationprobe <operation name> [<arguments>...]
//     Runs the operation's backup and perform without a core and prints its
//     value "directory". A failed perform prints its error and exits 1; an
//     unknown operation exits 2.

#include <operations/init.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Karvo::init();
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2)
        return 2;

    const std::unique_ptr<ZvUpdater::UpdateOperation> operation(
        ZvUpdater::UpdateOperationFactory::instance().create(arguments.at(1), nullptr));
    if (!operation)
        return 2;
    operation->setArguments(arguments.mid(2));
    operation->backup();
    if (!operation->performOperation()) {
        std::fprintf(stderr, "%s\n", qPrintable(operation->errorString()));
        return 1;
    }
    std::printf("%s\n", qPrintable(operation->value(QStringLiteral("directory")).toString()));
    return 0;
}
