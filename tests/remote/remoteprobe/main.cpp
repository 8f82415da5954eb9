#include <archive/libarchivewrapper.h>
#include <common/adminrightsprovider.h>
#include <common/verbosewriteradminoutput.h>
#include <remote/remoteclient.h>
#include <remote/qprocesswrapper.h>
#include <remote/qsettingswrapper.h>
#include <remote/remotefileenginehandler.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Rights are held already: the client is active for the whole run.
class HeldRights : public Karvo::AdminRightsProvider
{
public:
    bool gainAdminRights() override { return true; }
    void dropAdminRights() override {}
};

// Unchanged Qt calls on a directory only the server may write.
bool files(const QString &dir)
{
    bool ok = true;
    const auto check = [&ok](const char *step, bool passed) {
        print(QStringLiteral("%1 %2").arg(QLatin1String(step),
                                          passed ? QStringLiteral("ok") : QStringLiteral("failed")));
        ok = ok && passed;
    };
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 4096);
    QFile big(dir + QStringLiteral("/big"));
    check("write", big.open(QIODevice::WriteOnly) && big.write(data) == data.size());
    big.close();
    check("handle", big.open(QIODevice::ReadOnly) && big.handle() == -1);
    check("read", big.readAll() == data);
    big.close();

    QFile fresh(dir + QStringLiteral("/fresh"));
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    check("new-only", fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly));
    fresh.close();
    check("new-only-again", !fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly));
    check("mkdir", QDir(dir).mkdir(QStringLiteral("private"), ownerOnly | QFile::ExeOwner));

    QFile relative(QStringLiteral("relative"));
    check("relative", relative.open(QIODevice::WriteOnly));
    relative.close();

    QFile missing(dir + QStringLiteral("/missing"));
    check("missing", !missing.open(QIODevice::ReadOnly));
    print(QStringLiteral("missing-error %1").arg(missing.errorString()));

    const QList<std::pair<QDir::Filters, QStringList>> listings {
        { QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, {} },
        { QDir::Dirs | QDir::NoDotAndDotDot, {} },
        { QDir::Files | QDir::Hidden, { QStringLiteral("*.txt") } },
    };
    for (qsizetype i = 0; i < listings.size(); ++i) {
        print(QStringLiteral("list%1 %2").arg(i).arg(QDir(dir).entryList(listings.at(i).second,
            listings.at(i).first, QDir::Name).join(QLatin1Char(','))));
    }
    return ok;
}

bool extract(const QString &archivePath, const QString &target)
{
    Karvo::LibArchiveWrapper archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        print(QStringLiteral("error %1").arg(archive.errorString()));
        return false;
    }
    quint64 completed = 0;
    QObject::connect(&archive, &Karvo::AbstractArchive::completedChanged,
                     [&completed](quint64 count) { completed = count; });
    const bool extracted = archive.extract(target);
    print(QStringLiteral("completed %1").arg(completed));
    print(extracted ? QStringLiteral("ok") : QStringLiteral("error %1").arg(archive.errorString()));
    return extracted;
}

bool writeLog(const QString &fileName)
{
    HeldRights rights;
    Karvo::VerboseWriterAdminOutput output(&rights);
    const QByteArray log = QByteArray("installation log line\n").repeated(50000);
    const bool written = output.write(fileName, QIODevice::WriteOnly | QIODevice::Text, log);
    print(written ? QStringLiteral("ok") : QStringLiteral("failed"));
    return written;
}

// A program run through the server: its user and its exit code.
bool runProcess()
{
    Karvo::QProcessWrapper process;
    process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("id -u; exit 3") });
    const bool finished = process.waitForFinished(30000);
    print(QStringLiteral("user %1").arg(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed()));
    print(QStringLiteral("exit %1").arg(process.exitCode()));
    return finished;
}

bool writeSettings(const QString &fileName)
{
    Karvo::QSettingsWrapper settings(fileName, QSettings::IniFormat);
    settings.setValue(QStringLiteral("key"), QStringLiteral("value"));
    settings.sync();
    const bool written = settings.status() == QSettings::NoError;
    print(written ? QStringLiteral("ok") : QStringLiteral("failed"));
    return written;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 5)
        return 2;

    Karvo::RemoteClient &client = Karvo::RemoteClient::instance();
    client.init(arguments.at(1), arguments.at(2), Karvo::Protocol::DebugMode,
                Karvo::Protocol::Elevated);
    client.setActive(true);
    if (!client.isActive()) {
        print(QStringLiteral("inactive"));
        return 1;
    }
    const Karvo::RemoteFileEngineHandler handler;

    const QString command = arguments.at(3);
    bool ok = false;
    if (command == QLatin1String("files"))
        ok = files(arguments.at(4));
    else if (command == QLatin1String("extract") && arguments.size() == 6)
        ok = extract(arguments.at(4), arguments.at(5));
    else if (command == QLatin1String("log"))
        ok = writeLog(arguments.at(4));
    else if (command == QLatin1String("process"))
        ok = runProcess();
    else if (command == QLatin1String("settings"))
        ok = writeSettings(arguments.at(4));
    else
        return 2;
    Karvo::RemoteClient::destroy();
    return ok ? 0 : 1;
}
