#include <common/errors.h>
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
std::unique_ptr<QTemporaryDir> buildRepository(const QString &packages, const QString &repository, Output output)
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

// examplebuilder <config.xml> <packages dir> <template> <repository dir> <installer>
// Generates the product's repository from its package folders and writes an
// online installer: the template executable followed by the installer data.
// The repository folder is missing, empty, or one that this builder wrote,
// which is rebuilt beside it and put in its place whole; any other is left
// as it is. Neither output changes before the installer is written, which
// checks every input.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6) {
        std::cerr << "Usage: examplebuilder <config.xml> <packages dir> <template> "
                     "<repository dir> <installer>" << std::endl;
        return 2;
    }
    const QString packages = QDir(arguments.at(2)).absolutePath();
    const QString repository = QDir::cleanPath(QFileInfo(arguments.at(4)).absoluteFilePath());
    const Output output = outputAt(repository);
    if (output == Output::Other) {
        std::cerr << qPrintable(QStringLiteral("Cannot build the repository in \"%1\": it is neither missing, nor "
            "an empty folder, nor a repository that examplebuilder wrote. It is left as it is; name an empty or "
            "missing folder.").arg(QDir::toNativeSeparators(repository))) << std::endl;
        return 1;
    }
    try {
        const std::unique_ptr<QTemporaryDir> fresh = buildRepository(packages, repository, output);
        KarvoTools::KitforgeArgs args;
        args.configFile = arguments.at(1);
        args.templateFile = arguments.at(3);
        args.target = arguments.at(5);
        args.packageDirectories = { packages };
        args.onlineOnly = true;
        QString message;
        const int result = KarvoTools::createBinary(args, message);
        if (result != 0) {
            std::cerr << qPrintable(message) << std::endl;
            return result;
        }
        putInPlace(fresh->path(), repository, output);
    } catch (const Karvo::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return 1;
    }
    return 0;
}
