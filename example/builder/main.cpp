#include <common/errors.h>
#include <config/settings.h>
#include <tools/depotmill.h>
#include <tools/kitforge.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Without -v the builder's details (every element read, every file copied)
// stay unsaid; its warnings are still printed.
QtMessageHandler sDefaultHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        sDefaultHandler(type, context, message);
}

// One line for a component: its name, version and archives.
QString componentLine(const KarvoTools::PackageInfo &info)
{
    QStringList archives;
    for (const QString &file : info.archiveFiles) {
        if (!file.endsWith(QLatin1String(".sha1")))
            archives.append(QFileInfo(file).fileName());
    }
    return QStringLiteral("Component %1 %2: %3").arg(info.name, info.version,
        archives.isEmpty() ? QStringLiteral("no data") : archives.join(QLatin1String(", ")));
}

// What stands where the repository goes.
enum class Output { Missing, Empty, Built, Other };

// The components that a repository catalogue names; false when the file is
// no catalogue.
bool readCatalogue(const QString &path, QSet<QString> *components)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("Updates"))
        return false;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("PackageUpdate")) {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("Name"))
                components->insert(reader.readElementText());
            else
                reader.skipCurrentElement();
        }
    }
    return !reader.hasError();
}

// The entries of a folder, hidden ones included.
QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A repository that this builder writes holds its catalogue and, for each
// component that it names, a folder of plain files; nothing else.
Output outputAt(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Output::Missing;
    if (!info.isDir() || info.isSymLink())
        return Output::Other;
    const QFileInfoList entries = entriesOf(path);
    if (entries.isEmpty())
        return Output::Empty;
    QSet<QString> components;
    if (!readCatalogue(path + QStringLiteral("/Updates.xml"), &components))
        return Output::Other;
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == QLatin1String("Updates.xml"))
            continue;
        if (!entry.isDir() || entry.isSymLink() || !components.contains(entry.fileName()))
            return Output::Other;
        const QFileInfoList files = entriesOf(entry.filePath());
        for (const QFileInfo &file : files) {
            if (!file.isFile() || file.isSymLink())
                return Output::Other;
        }
    }
    return Output::Built;
}

// Puts the folder built at fresh in the repository's place in one step;
// what stood there is left at fresh, or, where the file system cannot
// exchange two folders, moved aside first and removed.
void putInPlace(const QString &fresh, const QString &repository, Output output)
{
    const QByteArray from = QFile::encodeName(fresh);
    const QByteArray to = QFile::encodeName(repository);
    if (output != Output::Built) {
        if (::rename(from.constData(), to.constData()) == 0)
            return;
    } else if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        return;
    } else if (errno == EINVAL || errno == ENOSYS) {
        const QTemporaryDir aside(QFileInfo(repository).absolutePath() + QStringLiteral("/.old-XXXXXX"));
        const QByteArray old = QFile::encodeName(aside.path());
        if (aside.isValid() && ::rename(to.constData(), old.constData()) == 0) {
            if (::rename(from.constData(), to.constData()) == 0)
                return;
            const int error = errno;
            ::rename(old.constData(), to.constData());
            errno = error;
        }
    }
    throw Karvo::Error(QStringLiteral("Cannot put the new repository in place of \"%1\": %2")
        .arg(QDir::toNativeSeparators(repository), QString::fromLocal8Bit(std::strerror(errno))));
}

// Writes the repository of the packages into a new folder beside
// repository, which putInPlace puts in its place.
std::unique_ptr<QTemporaryDir> buildRepository(const QString &packages, const QString &repository, Output output,
                                               QStringList *components)
{
    const QString parent = QFileInfo(repository).absolutePath();
    if (!QDir().mkpath(parent))
        throw Karvo::Error(QStringLiteral("Cannot create the folder \"%1\".").arg(QDir::toNativeSeparators(parent)));
    auto fresh = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/.") + QFileInfo(repository).fileName()
        + QStringLiteral("-XXXXXX"));
    if (!fresh->isValid()) {
        throw Karvo::Error(QStringLiteral("Cannot create a folder beside \"%1\": %2")
            .arg(QDir::toNativeSeparators(repository), fresh->errorString()));
    }

    const KarvoTools::RepositoryInfo info{ { packages }, {}, fresh->path() };
    QStringList filter;
    KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter, KarvoTools::Exclude,
                                                                          false, {});
    const QTemporaryDir meta;
    KarvoTools::createRepository(info, &collected, meta.path(), true, false, QStringLiteral("7z"),
                                 Karvo::AbstractArchive::Normal);
    for (const KarvoTools::PackageInfo &package : std::as_const(collected))
        components->append(componentLine(package));

    // A served repository is read by others: the folder's mode is the one
    // it had, or the one a new folder gets.
    struct stat status {};
    mode_t mode = 0;
    if (output == Output::Missing) {
        mode = ::umask(0);
        ::umask(mode);
        mode = 0777 & ~mode;
    } else if (::stat(QFile::encodeName(repository).constData(), &status) == 0) {
        mode = status.st_mode & 07777;
    }
    if (::chmod(QFile::encodeName(fresh->path()).constData(), mode) != 0) {
        throw Karvo::Error(QStringLiteral("Cannot set the mode of \"%1\": %2")
            .arg(QDir::toNativeSeparators(fresh->path()), QString::fromLocal8Bit(std::strerror(errno))));
    }
    return fresh;
}

} // namespace

// examplebuilder [-v] <config.xml> <packages dir> <template> <repository dir> <installer>
// Generates the product's repository from its package folders and writes an
// online installer: the template executable followed by the installer data.
// The repository folder is missing, empty, or one that this builder wrote,
// which is rebuilt beside it and put in its place whole; any other is left
// as it is. The configuration is read first; neither output changes before
// the installer is written, which checks every input. It says one line per
// component and per output, or with -v every step; each error once.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool verbose = !arguments.isEmpty() && arguments.constFirst() == QLatin1String("-v");
    if (verbose)
        arguments.removeFirst();
    if (arguments.size() != 5) {
        std::cerr << "Usage: examplebuilder [-v] <config.xml> <packages dir> <template> "
                     "<repository dir> <installer>" << std::endl;
        return 2;
    }
    if (!verbose)
        sDefaultHandler = qInstallMessageHandler(quietHandler);

    const QString config = arguments.at(0);
    const QString packages = QDir(arguments.at(1)).absolutePath();
    const QString repository = QDir::cleanPath(QFileInfo(arguments.at(3)).absoluteFilePath());
    const QString installer = QFileInfo(arguments.at(4)).absoluteFilePath();
    const Output output = outputAt(repository);
    if (output == Output::Other) {
        std::cerr << qPrintable(QStringLiteral("Cannot build the repository in \"%1\": it is neither missing, nor "
            "an empty folder, nor a repository that examplebuilder wrote. It is left as it is; name an empty or "
            "missing folder.").arg(QDir::toNativeSeparators(repository))) << std::endl;
        return 1;
    }
    try {
        Karvo::Settings::fromFileAndPrefix(config, QFileInfo(config).absolutePath(), Karvo::Settings::StrictParsing);
        QStringList components;
        const std::unique_ptr<QTemporaryDir> fresh = buildRepository(packages, repository, output, &components);
        KarvoTools::KitforgeArgs args;
        args.configFile = config;
        args.templateFile = arguments.at(2);
        args.target = installer;
        args.packageDirectories = { packages };
        args.onlineOnly = true;
        QString message;
        const int result = KarvoTools::createBinary(args, message);
        if (result != 0) {
            std::cerr << qPrintable(message) << std::endl;
            return result;
        }
        putInPlace(fresh->path(), repository, output);
        for (const QString &line : std::as_const(components))
            std::cout << qPrintable(line) << '\n';
        std::cout << qPrintable(QStringLiteral("Repository: %1").arg(QDir::toNativeSeparators(repository))) << '\n'
                  << qPrintable(QStringLiteral("Online installer: %1").arg(QDir::toNativeSeparators(installer)))
                  << std::endl;
    } catch (const Karvo::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return 1;
    }
    return 0;
}
