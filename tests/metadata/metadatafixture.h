#ifndef METADATAFIXTURE_H
#define METADATAFIXTURE_H

#include "fixturefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <csignal>

#include <sys/resource.h>

namespace MetadataFixture {

inline QByteArray sha1Hex(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// A meta file with its empty marker in the directory that holds it, as
// unpacking leaves them.
inline bool writeMetaFile(const QString &packageDir, const QString &name, const QByteArray &content)
{
    const QString file = packageDir + QLatin1Char('/') + name;
    return KarvoTest::writeFile(file, content)
        && KarvoTest::writeFile(QFileInfo(file).absolutePath() + QLatin1Char('/')
                                + QLatin1String(sha1Hex(content)) + QLatin1String(".sha1"), QByteArray());
}

inline QByteArray catalogue(const QByteArray &entries)
{
    return "<Updates>\n<ApplicationName>{AnyApplication}</ApplicationName>\n" + entries + "</Updates>\n";
}

// A valid metadata directory with one package, "script.qs" and "sub/form.ui";
// the package name sets the checksum.
inline bool writeMetadataDirectory(const QString &dir, const QString &packageName)
{
    const QByteArray name = packageName.toUtf8();
    const QString packageDir = dir + QLatin1Char('/') + packageName;
    return KarvoTest::writeFile(dir + QLatin1String("/Updates.xml"), catalogue(
               "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version>"
               "<Script>script.qs</Script>"
               "<UserInterfaces><UserInterface>sub/form.ui</UserInterface></UserInterfaces>"
               "</PackageUpdate>\n"))
        && writeMetaFile(packageDir, QStringLiteral("script.qs"), "function Component() {} // " + name)
        && writeMetaFile(packageDir, QStringLiteral("sub/form.ui"), "<ui version=\"4.0\"/>");
}

// Every file below `path`, relative to it.
inline QStringList filesBelow(const QString &path)
{
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(path).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Limits the size of files this process writes while it lives; a write
// beyond the limit fails with "File too large".
class FileSizeLimit
{
    Q_DISABLE_COPY(FileSizeLimit)

public:
    explicit FileSizeLimit(rlim_t bytes)
        : m_handler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        struct rlimit limit = m_limit;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    void (*m_handler)(int);
    struct rlimit m_limit;
};

} // namespace MetadataFixture

#endif // METADATAFIXTURE_H
