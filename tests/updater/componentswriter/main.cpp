// componentswriter <file> <packages> <version> [<file size limit in bytes>]
// Rewrites the record at <file> with <packages> packages of <version>.
// Exits 0 when the write succeeded, 1 when it failed, 2 on bad arguments.

#include <updater/localpackagehub.h>

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4 || arguments.size() > 5)
        return 2;

    if (arguments.size() == 5) {
        // Writes beyond the limit fail with EFBIG instead of raising SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = arguments.at(4).toULongLong();
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return 2;
    }

    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(arguments.at(1));
    hub.clearPackageInfos();
    const int count = arguments.at(2).toInt();
    const QString description(200, QLatin1Char('d'));
    for (int i = 0; i < count; ++i) {
        hub.addPackage(QStringLiteral("package%1").arg(i, 6, 10, QLatin1Char('0')),
            arguments.at(3), QStringLiteral("Package %1").arg(i), {}, description, 0,
            {QStringLiteral("base")}, {}, false, false, 1024, QString(), true, false,
            QString());
    }
    return hub.writeToDisk() ? 0 : 1;
}
