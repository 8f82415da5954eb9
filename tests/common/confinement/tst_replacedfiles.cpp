/*
 * Puts ReplacedFiles through its three endings, kept, rolled back and destroyed undecided, in
 * temporary folders. A path is added before it is written, since the state to return to is the one
 * found at that moment. The write is imitated by replaceByRename, and entries takes a snapshot of
 * the folder's top level that is compared with the expected one, so a leftover file fails the test
 * as surely as wrong contents.
 */
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>
#include <common/confinement/replacedfiles.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every entry of the folder: a folder as "folder", a link as its target,
// a file as its contents.
QMap<QString, QByteArray> entries(const QString &folder)
{
    QMap<QString, QByteArray> found;
    // Hidden lists dot names, so a leftover with such a name is seen. System is needed for
    // dangling links, which Qt otherwise leaves out.
    const QFileInfoList list = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : list) {
        // Links are tested first because isDir and reading both follow them: a link to a file
        // would otherwise be recorded as that file's contents.
        if (entry.isSymLink())
            found.insert(entry.fileName(), "-> " + QFile::encodeName(entry.symLinkTarget()));
        else if (entry.isDir())
            found.insert(entry.fileName(), "folder");
        else
            found.insert(entry.fileName(), KarvoTest::readFile(entry.filePath()));
    }
    return found;
}

// A new file renamed over path, as a write that replaces a file does.
bool replaceByRename(const QString &path, const QByteArray &content)
{
    // Staged beside path, so the rename stays within one file system. The staged name must be gone
    // afterwards, or entries would list it.
    const QString staged = path + QStringLiteral(".staged");
    QString reason;
    return KarvoTest::writeFile(staged, content) && Karvo::renameOverwrite(staged, path, &reason);
}

} // namespace

class tst_ReplacedFiles : public QObject
{
    Q_OBJECT

private slots:
    void rollBackAndKeep_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("written");

        // Four starting states, each with and without a write, give eight rows.
        for (const bool written : { true, false }) {
            const char *suffix = written ? ", written" : ", not written";
            QTest::addRow("nothing%s", suffix) << "nothing" << written;
            QTest::addRow("file%s", suffix) << "file" << written;
            QTest::addRow("link%s", suffix) << "link" << written;
            QTest::addRow("dangling link%s", suffix) << "dangling link" << written;
        }
        // A file cannot be renamed over a folder, so the folder has no written row.
        QTest::addRow("folder") << "folder" << false;
    }

    // Rolled back, the folder holds what it held; kept, it holds the new
    // file in place of the old one. Neither leaves a second name behind.
    void rollBackAndKeep()
    {
        QFETCH(QString, before);
        QFETCH(bool, written);

        // Each ending gets a fresh folder, so the second pass does not start from what the first
        // left.
        for (const bool keep : { false, true }) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("record"));
            QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("other")), "other"));
            if (before == QLatin1String("file"))
                QVERIFY(KarvoTest::writeFile(path, "old"));
            else if (before == QLatin1String("link"))
                QVERIFY(QFile::link(dir.filePath(QStringLiteral("other")), path));
            else if (before == QLatin1String("dangling link"))
                QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), path));
            else if (before == QLatin1String("folder"))
                QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
            // Taken after the starting state is set up and before add, so whatever add itself
            // changes must be undone as well.
            const QMap<QString, QByteArray> original = entries(dir.path());

            {
                // The set receives a pointer to directory, which is therefore declared first and
                // destroyed last. The scope closes before the comparison, so the destructor's
                // effects are checked too.
                const Karvo::ConfinedDirectory directory(dir.path());
                Karvo::ReplacedFiles files(&directory);
                QString reason;
                QVERIFY2(files.add(path, &reason), qPrintable(reason));
                if (written)
                    QVERIFY(replaceByRename(path, "new"));
                if (keep)
                    files.keep();
                else
                    files.rollBack();
            }

            // Only a kept write changes anything. For "link, written" the kept folder has record
            // as "new" and other still as "other"; rolled back, record is the link again.
            QMap<QString, QByteArray> expected = original;
            if (keep && written)
                expected.insert(QStringLiteral("record"), "new");
            QCOMPARE(entries(dir.path()), expected);
            // The snapshot shows a folder only as "folder", so its contents need a check of their
            // own.
            if (before == QLatin1String("folder"))
                QVERIFY(QFileInfo::exists(path + QStringLiteral("/inside")));
        }
    }

    // Destroyed before it was kept, the set rolls back, newest first: a
    // path added twice ends as it was before the first write.
    void destroyedUnkept()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first"));
        const QString second = dir.filePath(QStringLiteral("second"));
        QVERIFY(KarvoTest::writeFile(first, "old first"));
        {
            const Karvo::ConfinedDirectory directory(dir.path());
            Karvo::ReplacedFiles files(&directory);
            QString reason;
            QVERIFY(files.add(first, &reason));
            QVERIFY(replaceByRename(first, "new first"));
            QVERIFY(files.add(second, &reason));
            QVERIFY(replaceByRename(second, "new second"));
            // The second add of this path finds "new first". Undone newest first, the steps
            // restore "new first", remove second, then restore "old first"; in the opposite order
            // first would end as "new first".
            QVERIFY(files.add(first, &reason));
            QVERIFY(replaceByRename(first, "newer first"));
        }
        QCOMPARE(entries(dir.path()), (QMap<QString, QByteArray>{ { QStringLiteral("first"), "old first" } }));
    }
};

KARVO_TEST(tst_ReplacedFiles)

#include "tst_replacedfiles.moc"
