// Installs a generated tree of 20,000 icons with the "InstallIcons"
// operation and moves the same tree with a bare copy-then-delete
// ("cp -a", then "rm -rf") on the same file system, and prints the best of
// three runs of each and their ratio.
//
// Usage: bench_installicons [work directory] (default: a temporary one)

#include "benchutils.h"

#include <operations/installiconsoperation.h>

using KarvoBench::out;
using KarvoBench::ratio;
using KarvoBench::runProcess;
using KarvoBench::timedMs;

namespace {

constexpr int IconCount = 20000;
constexpr qint64 TotalBytes = 40 * 1024 * 1024;
constexpr int Runs = 3;

qint64 installWithOperation(const QString &source, const QString &dataHome)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    Karvo::InstallIconsOperation operation(nullptr);
    operation.setArguments({ source });
    return timedMs([&] {
        if (!operation.performOperation())
            qFatal("%s", qPrintable(operation.errorString()));
    });
}

qint64 copyThenDelete(const QString &source, const QString &target)
{
    QDir().mkpath(target);
    return timedMs([&] {
        runProcess(QStringLiteral("cp"), { QStringLiteral("-a"), source + QStringLiteral("/."), target });
        runProcess(QStringLiteral("rm"), { QStringLiteral("-rf"), source });
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir workDir = KarvoBench::workDirectory(temporary);
    const QString source = workDir.filePath(QStringLiteral("source"));
    const QString dataHome = workDir.filePath(QStringLiteral("data"));
    const QString target = workDir.filePath(QStringLiteral("target"));

    out() << "Installing " << IconCount << " icons of about " << TotalBytes / (1024 * 1024) << " MiB in " << workDir.path()
          << Qt::endl;
    constexpr qint64 Unmeasured = std::numeric_limits<qint64>::max();
    qint64 operation = Unmeasured;
    qint64 bare = Unmeasured;
    for (int run = 0; run < Runs; ++run) {
        KarvoBench::generateTree(source, IconCount, TotalBytes);
        operation = std::min(operation, installWithOperation(source, dataHome));
        QDir(dataHome).removeRecursively();
        KarvoBench::generateTree(source, IconCount, TotalBytes);
        bare = std::min(bare, copyThenDelete(source, target));
        QDir(target).removeRecursively();
    }
    out() << "cp -a and rm -rf " << bare << " ms; InstallIcons " << operation << " ms, ratio " << ratio(operation, bare)
          << Qt::endl;
    return 0;
}
