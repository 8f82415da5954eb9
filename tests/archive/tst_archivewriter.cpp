/*
 * Writes archives from files on disk and checks either that extracting them gives the same tree or
 * that a failed write reports its cause and leaves nothing behind. For the round trip, entriesOf
 * turns a directory into the writer's entry list, setTimes gives the tree the one time the writer
 * stores, and describeTree compares source and result. The refusal test provokes each failure
 * through the file system or a process limit. Locale, size limit and signal handler belong to the
 * whole process, so they are put back before later tests run.
 */
#include "archivetables.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <archive/archivewriter.h>
#include <archive/libarchivearchive.h>

#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Karvo;
using ArchiveTables::describeTree;

namespace {

// The entries hold no time of their own, so this one value is handed to the writer for the whole
// archive.
const QDateTime storedTime = QDateTime::fromSecsSinceEpoch(ArchiveTables::Time2, Qt::UTC);

// Every entry below root, the root itself first, as the writer's entries
// under the root's name, with the modes found on disk.
QList<ArchiveWriter::Entry> entriesOf(const QString &root)
{
    // Cutting off the parent's path keeps the root's own name: with root /x/s/p, the file
    // /x/s/p/zero becomes p/zero.
    const QString base = QFileInfo(root).path() + QLatin1Char('/');
    QList<ArchiveWriter::Entry> entries;
    const auto add = [&](const QString &path) {
        // lstat describes a symbolic link itself and not its target.
        struct stat status;
        if (lstat(QFile::encodeName(path).constData(), &status) != 0)
            qFatal("cannot stat %s", qPrintable(path));
        // A directory gets an empty source path, as it has no content to read. The mask drops the
        // file type but keeps the set-id and sticky bits along with the permissions.
        const bool isDirectory = S_ISDIR(status.st_mode);
        entries.append({ path.mid(base.size()), isDirectory ? QString() : path, isDirectory,
            uint(status.st_mode & 07777) });
    };
    // The iterator does not return its starting directory, so the root has to be added by hand.
    add(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        add(it.next());
    return entries;
}

void setTimes(const QString &root)
{
    // The first element is the access time, the second the modification time. Both have zero
    // nanoseconds, so whole-second storage loses nothing.
    const struct timespec times[2] = { { time_t(ArchiveTables::Time2), 0 }, { time_t(ArchiveTables::Time2), 0 } };
    QStringList paths { root };
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    for (const QString &path : std::as_const(paths))
        utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

class tst_ArchiveWriter : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("locale");
        for (const char *suffix : { "7z", "tar.gz", "zip" }) {
            // An empty locale leaves the process locale as it is; the second row switches to C.
            QTest::addRow("%s", suffix) << QString::fromLatin1(suffix) << QByteArray();
            QTest::addRow("%s under C", suffix) << QString::fromLatin1(suffix) << QByteArray("C");
        }
    }

    // What is written extracts to the tree it was taken from: names, nesting,
    // empty files and directories, modes, times and content.
    void roundTrip()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, locale);

        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("s/p\u00e4ckage"));
        QVERIFY(KarvoTest::writeFile(source + QStringLiteral("/package.xml"), "<Package/>"));
        QVERIFY(KarvoTest::writeFile(source + QStringLiteral("/.hidden"), "hidden"));
        QVERIFY(KarvoTest::writeFile(source + QStringLiteral("/zero"), QByteArray()));
        QVERIFY(KarvoTest::writeFile(source + QStringLiteral("/sub/deep/n\u00e4me \u2713"), "deep"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/empty")));
        // Modes 0440 here and 0700 on sub are unlike the usual defaults, so an extraction that
        // ignored stored modes would show up in the comparison.
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/zero"), QFile::ReadOwner | QFile::ReadGroup));
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/sub"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Must follow the last file creation, because adding an entry to a directory changes that
        // directory's modification time.
        setTimes(source);

        const QString archivePath = root.filePath(QStringLiteral("out.") + suffix);
        {
            // setlocale returns a pointer to storage that a later call may overwrite, so the name
            // is copied. The guard also restores the locale when a failing check returns early,
            // and the block ends before extraction, so only writing runs under C, where the
            // non-ASCII names are the hard part.
            const QByteArray previous = std::setlocale(LC_ALL, nullptr);
            const auto restore = qScopeGuard([&previous] { std::setlocale(LC_ALL, previous.constData()); });
            if (!locale.isEmpty())
                QVERIFY(std::setlocale(LC_ALL, locale.constData()));
            QString error;
            QVERIFY2(ArchiveWriter::write(archivePath, entriesOf(source), AbstractArchive::Fastest, storedTime,
                &error), qPrintable(error));
        }

        LibArchiveArchive archive(archivePath);
        QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
        const QString target = root.filePath(QStringLiteral("t"));
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        // The entry names begin with the package directory, so t matches s, its parent, and not
        // the source itself.
        QCOMPARE(describeTree(target), describeTree(root.filePath(QStringLiteral("s"))));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("change");
        // Each text ends before the system's own reason, which varies, so only the beginning of
        // the message is compared.
        QTest::addColumn<QString>("error"); // %1 the source, %2 the archive

        QTest::newRow("archive exists") << QStringLiteral("exists") << "Cannot open file \"%2\" for writing: ";
        QTest::newRow("source missing") << QStringLiteral("missing") << "Cannot open file \"%1\" for reading: ";
        QTest::newRow("write fails") << QStringLiteral("limit") << "Cannot finish archive \"%2\": ";
    }

    // A refused write leaves no archive, and a file in its place as it was.
    void refused()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);

        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("input.bin"));
        // A tar is not compressed, so 6000 bytes of content must exceed the 4096-byte limit. In a
        // compressed format these identical bytes would fit easily.
        QVERIFY(KarvoTest::writeFile(source, QByteArray(6000, '\1')));
        const QString archivePath = root.filePath(QStringLiteral("out.tar"));
        if (change == QLatin1String("exists"))
            QVERIFY(KarvoTest::writeFile(archivePath, "previous"));
        else if (change == QLatin1String("missing"))
            QVERIFY(QFile::remove(source));

        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Only the soft limit is lowered; with the hard limit unchanged, an unprivileged process
        // may raise it again.
        limited.rlim_cur = 4096;
        // By default SIGXFSZ ends the process. Once it is ignored, the write that crosses the
        // limit fails with an error the writer can report.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        if (change == QLatin1String("limit"))
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        QString errorString;
        const bool written = ArchiveWriter::write(archivePath, { { QStringLiteral("input.bin"), source, false, 0644 } },
            AbstractArchive::Normal, storedTime, &errorString);
        // Restored before the result is checked, since a failing check returns at once and would
        // leave later tests with the small limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);

        QVERIFY(!written);
        // The paths lie in a temporary directory and are known only now, so the placeholders are
        // filled in here and not in the data rows.
        error.replace(QLatin1String("%1"), source).replace(QLatin1String("%2"), archivePath);
        QVERIFY2(errorString.startsWith(error), qPrintable(errorString));
        // An existing file must keep its content, while in the other rows even a partly written
        // archive has to be gone.
        if (change == QLatin1String("exists"))
            QCOMPARE(KarvoTest::readFile(archivePath), QByteArray("previous"));
        else
            QVERIFY(!QFileInfo::exists(archivePath));
    }
};

KARVO_TEST(tst_ArchiveWriter)

#include "tst_archivewriter.moc"
