/*
 * Runs the CopyDirectory operation on small throwaway trees and compares the target on disk, the
 * recorded file list and the error texts with what is expected. A typical test builds a source and
 * a target, performs the operation, then undoes it and looks at what is left. The undo runs either
 * on the same object, which stands for a rollback, or on one rebuilt from it, which stands for a
 * later run; the two differ in what they can restore. The link between copy and undo is the list
 * of made paths kept as a value of the operation, which some tests fill by hand to exercise the
 * undo alone.
 */
#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::tree;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// Name of the value that holds the paths of the files and links the copy made. The undo works from
// it, so tests read it after a copy and plant it where no copy was run.
static const QString filesKey = QStringLiteral("files");

// Takes its own copy of the list, so the caller's stays in its order. The order in which the
// operation records files is not part of what is tested, so both sides of such a comparison are
// sorted first.
static QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Joins by plain concatenation and adds no separator, so either the prefix or each path has to
// bring one: "/r/t" with "/top" gives "/r/t/top", and so does "/r/t/" with "top". The result is
// sorted to match a sorted record.
static QStringList prefixed(const QString &prefix, const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(prefix + path);
    return sorted(result);
}

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// "_data", calling it once for each row added there. A failed check returns from the slot at once,
// and the QTemporaryDir on its stack then removes the tree.
class tst_CopyDirectoryOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // A separator at the end of an argument names the directory itself as
    // its base; without one the base is the parent.
    void layout_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("copiedTo");

        // The copy lands at the target base plus the source path relative to the source base. Here
        // the bases are "s" and "t", so "a" keeps its name and lands as "t/a", beside "t/b" and
        // not in it.
        QTest::newRow("neither") << "s/a" << "t/b" << "t/a";
        QTest::newRow("both") << "s/a/" << "t/b/" << "t/b";
        QTest::newRow("target only") << "s/a" << "t/b/" << "t/b/a";
        // The source base is "s/a" itself, so no name is left to carry over, and the target base
        // is the parent "t". The contents of "a" therefore spread directly into "t", next to "b".
        QTest::newRow("source only") << "s/a/" << "t/b" << "t";
    }

    // Performs one combination of separators, then undoes it through a rebuilt operation. The tree
    // has a hidden file, an executable file and an empty directory, which a simple listing or a
    // copy of contents alone would lose.
    void layout()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, copiedTo);

        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/a/sub/f")), "f"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/a/sub/.hidden")), "hidden"));
        // Gives the file mode 0750, which a newly created file would not get by default, so the
        // later comparison fails if the copy does not carry the mode over.
        QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("s/a/sub/f")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("s/a/empty"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("t/b"))));
        // Has to be taken before the copy: it is the list of entries that the undo must not
        // remove.
        const QStringList before = tree(root.filePath(QStringLiteral("t")));

        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            { root.filePath(source), root.filePath(target) });
        // The signal belongs to the QObject side of the operation, which its interface type does
        // not offer directly, hence the cast and the signal given by its text. The spy must exist
        // before the copy starts or it would miss signals.
        QSignalSpy announced(dynamic_cast<QObject *>(operation.get()), SIGNAL(outputTextChanged(QString)));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        const QString destination = root.filePath(copiedTo);
        QCOMPARE(readFile(destination + QStringLiteral("/sub/f")), QByteArray("f"));
        QCOMPARE(readFile(destination + QStringLiteral("/sub/.hidden")), QByteArray("hidden"));
        // Qt's permission flags are hexadecimal digits for owner, user, group and others. The mask
        // 0x0777 drops the owner digit, which repeats the user's here, so the expected value names
        // the user flags and not the owner flags used when setting them.
        QCOMPARE(QFileInfo(destination + QStringLiteral("/sub/f")).permissions() & 0x0777,
            QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup);
        QVERIFY(QFileInfo(destination + QStringLiteral("/empty")).isDir());
        const QStringList copied = prefixed(destination, { QStringLiteral("/sub/f"), QStringLiteral("/sub/.hidden") });
        QCOMPARE(sorted(operation->value(filesKey).toStringList()), copied);
        // Two signals for two files; the directories "sub" and "empty" are not announced.
        QCOMPARE(announced.size(), 2);

        // The undo runs on a second object made from the first, so it can use just what is handed
        // over and nothing the first one remembers privately.
        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QVERIFY(later->value(filesKey).toStringList().isEmpty());
        for (const QString &file : copied)
            QVERIFY(!QFileInfo::exists(file));
        // "sub" became empty once its files were removed and goes with them. "empty" never held a
        // recorded file, so a later undo has nothing that leads to it and leaves it.
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/sub")));
        QVERIFY(QFileInfo(destination + QStringLiteral("/empty")).isDir());
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("t/b"))).isDir());
        // Checks for containment and not equality, because the empty directory the copy made is
        // still there in addition to the earlier entries.
        for (const QString &entry : before)
            QVERIFY(tree(root.filePath(QStringLiteral("t"))).contains(entry));
    }

    // Links into the source base point into the target base; others keep
    // their target. Broken links are skipped, links to directories are not
    // followed, and an entry in the way of a link is neither replaced nor
    // recorded.
    void links()
    {
        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("s/a"));
        const QString target = root.filePath(QStringLiteral("t/b"));
        QVERIFY(writeFile(source + QStringLiteral("/file"), "file"));
        QVERIFY(writeFile(source + QStringLiteral("/sub/f"), "f"));
        // "s/a2" begins with the same characters as the source base "s/a" but lies outside it. A
        // link to it must keep its target; comparing paths as bare text without a separator would
        // wrongly redirect it into the copy.
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/a2/x")), "sibling"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("elsewhere")), "elsewhere"));
        QVERIFY(QFile::link(source + QStringLiteral("/file"), source + QStringLiteral("/inside")));
        // The link text is relative, so it is resolved against the link's own directory. It means
        // "s/a/file" and is expected to lead to "file" in the target afterwards.
        QVERIFY(QFile::link(QStringLiteral("file"), source + QStringLiteral("/relative")));
        QVERIFY(QFile::link(source + QStringLiteral("/sub"), source + QStringLiteral("/dirlink")));
        // A link to the source base itself, with nothing after the base in its path. It has to
        // become a link to the target base, and following it while copying would never end.
        QVERIFY(QFile::link(source, source + QStringLiteral("/base")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("s/a2/x")), source + QStringLiteral("/sibling")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere")), source + QStringLiteral("/outside")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("missing")), source + QStringLiteral("/broken")));
        // Occupies the place of a link to be copied. Unlike a file in the way of a file, this does
        // not fail the operation even without "forceOverwrite".
        QVERIFY(writeFile(target + QStringLiteral("/inside"), "user's"));

        const auto operation = createOperation(QStringLiteral("CopyDirectory"), { source + QLatin1Char('/'),
                                                                                  target + QLatin1Char('/') });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // In these listings a directory ends in a separator and a link shows where it leads.
        // "broken" is absent, "inside" is still a plain file, and "dirlink" is a single link with
        // no entries below it.
        QCOMPARE(tree(target), (QStringList{
            QStringLiteral("base -> ") + target,
            QStringLiteral("dirlink -> ") + target + QStringLiteral("/sub"),
            QStringLiteral("file"),
            QStringLiteral("inside"),
            QStringLiteral("outside -> ") + root.filePath(QStringLiteral("elsewhere")),
            QStringLiteral("relative -> ") + target + QStringLiteral("/file"),
            QStringLiteral("sibling -> ") + root.filePath(QStringLiteral("s/a2/x")),
            QStringLiteral("sub/"),
            QStringLiteral("sub/f") }));
        QCOMPARE(readFile(target + QStringLiteral("/inside")), QByteArray("user's"));
        // Links are recorded along with files, directories are not. "inside" is missing because
        // the copy did not make it: recording it would let the undo delete the user's file.
        QCOMPARE(sorted(operation->value(filesKey).toStringList()),
            prefixed(target + QLatin1Char('/'), { QStringLiteral("base"), QStringLiteral("dirlink"),
                                                  QStringLiteral("file"), QStringLiteral("outside"),
                                                  QStringLiteral("relative"), QStringLiteral("sibling"),
                                                  QStringLiteral("sub/f") }));

        // Removing a recorded link must take away the link and not what it leads to, so the files
        // outside the target and in the source are looked at after the undo.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(tree(target), QStringList(QStringLiteral("inside")));
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("elsewhere"))).isFile());
        QCOMPARE(readFile(source + QStringLiteral("/sub/f")), QByteArray("f"));
    }

    // Without "forceOverwrite" an existing file stops the copy; what was
    // copied before it is recorded for the rollback.
    void existingFile_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("success");

        QTest::newRow("stops") << QStringList() << false;
        QTest::newRow("forceOverwrite") << QStringList(QStringLiteral("forceOverwrite")) << true;
    }

    // Copies seven files onto a target that already has "f", then undoes the copy from a rebuilt
    // operation. Without the flag the copy ends part of the way through, and the record has to
    // match exactly what was done until then.
    void existingFile()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, success);

        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("s"));
        const QString target = root.filePath(QStringLiteral("t"));
        // The order in which a directory is read is not fixed, so how many of these are copied
        // before "f" stops the run can differ. That is why the expected record is worked out from
        // the target afterwards and not written down here.
        for (const char *name : { "g1", "g2", "d/g3", "d/g4", "f", "h1", "h2" })
            QVERIFY(writeFile(source + QLatin1Char('/') + QLatin1String(name), "new"));
        QVERIFY(writeFile(target + QStringLiteral("/f"), "old"));
        QVERIFY(writeFile(target + QStringLiteral("/d/keep"), "kept"));

        auto operation = createOperation(QStringLiteral("CopyDirectory"),
            QStringList{ source + QLatin1Char('/'), target + QLatin1Char('/') } + extra);
        QCOMPARE(operation->performOperation(), success);
        QCOMPARE(readFile(target + QStringLiteral("/f")), success ? QByteArray("new") : QByteArray("old"));

        // Exactly the files now in the target that the copy made are
        // recorded; the replaced file waits beside its place.
        QStringList made;
        // A replaced file is kept under its old name plus a dot and six letters or digits, such as
        // "f.aB3xY9". It is not a copy, so it must not appear in the record.
        const QRegularExpression setAside(QStringLiteral("^f\\.[A-Za-z0-9]{6}$"));
        // Everything in the target counts as made except directories, the user's "d/keep" and
        // files set aside. "f" counts just when the copy succeeded, since otherwise it is still
        // the old file.
        for (const QString &entry : tree(target)) {
            if (!entry.endsWith(QLatin1Char('/')) && entry != QLatin1String("d/keep")
                    && (success || entry != QLatin1String("f")) && !setAside.match(entry).hasMatch())
                made.append(target + QLatin1Char('/') + entry);
        }
        QCOMPARE(sorted(operation->value(filesKey).toStringList()), sorted(made));
        if (!success) {
            QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
            QCOMPARE(operation->errorString(), QStringLiteral("Cannot copy file \"%1/f\" to \"%2/f\": File exists")
                                                     .arg(source, target));
        }

        const auto later = KarvoTest::rebuilt(*operation);
        // Ends the run that copied before the undo begins. The order matters: the later operation
        // has to be built while this one exists, and the file set aside must not outlast it.
        operation.reset();
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        // "d" stays because of "keep". After a successful overwrite "f" is gone altogether: the
        // copy is removed, and the replaced file can no longer be put back in a later run. After a
        // stopped copy the old "f" was not touched and remains.
        QStringList left{ QStringLiteral("d/"), QStringLiteral("d/keep") };
        if (!success)
            left.append(QStringLiteral("f"));
        QCOMPARE(tree(target), left);
    }

    // "forceOverwrite" replaces a file or a link where a file is copied; a
    // directory there stops the copy and keeps what it holds.
    void entryInTheWay_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("success");

        QTest::newRow("file") << "file" << true;
        QTest::newRow("link to a directory") << "link" << true;
        QTest::newRow("directory") << "directory" << false;
    }

    // Puts a file, a link to a directory or a directory where "conf" is to be copied. The user's
    // file is the witness: it must survive whether it is reached through the link or lies in the
    // directory itself.
    void entryInTheWay()
    {
        QFETCH(QString, kind);
        QFETCH(bool, success);

        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("S/a"));
        // Neither argument ends in a separator, so the source "S/a" and the target "T/b" have the
        // bases "S" and "T", and the file lands at "T/a/conf".
        const QString conf = root.filePath(QStringLiteral("T/a/conf"));
        const QString userFile = root.filePath(QStringLiteral("user/user.txt"));
        QVERIFY(writeFile(source + QStringLiteral("/conf"), "new"));
        QVERIFY(writeFile(userFile, "mine"));
        if (kind == QLatin1String("file"))
            QVERIFY(writeFile(conf, "old"));
        else if (kind == QLatin1String("link"))
            QVERIFY(QDir().mkpath(QFileInfo(conf).path()) && QFile::link(QFileInfo(userFile).path(), conf));
        else
            QVERIFY(QDir().mkpath(QFileInfo(conf).path()) && QFile::rename(QFileInfo(userFile).path(), conf));

        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            { source, root.filePath(QStringLiteral("T/b")), QStringLiteral("forceOverwrite") });
        // The named target must exist when the operation is performed, even though its parent
        // serves as the base and nothing is copied into "T/b".
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("T/b"))));
        QCOMPARE(operation->performOperation(), success);
        if (success) {
            QCOMPARE(readFile(conf), QByteArray("new"));
            QCOMPARE(operation->value(filesKey).toStringList(), QStringList(conf));
        } else {
            QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
            QCOMPARE(operation->errorString(), QStringLiteral("Failed to overwrite \"%1\".").arg(conf));
            QCOMPARE(readFile(conf + QStringLiteral("/user.txt")), QByteArray("mine"));
            QCOMPARE(operation->value(filesKey).toStringList(), QStringList());
        }
        // In the directory case the user's folder was renamed to become "conf", so the file is no
        // longer at this path and was checked at its new place above.
        if (kind != QLatin1String("directory"))
            QCOMPARE(readFile(userFile), QByteArray("mine"));
    }

    // Nothing is written through a link in the target that leads out of it
    // or cannot be resolved; one that stays inside is followed.
    void linkInTarget_data()
    {
        QTest::addColumn<QString>("linkTo");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("refusal");

        // The temporary directory does not exist yet when rows are built, so its path stays open
        // as %1 and is filled in by the test.
        const QString outside = QStringLiteral("Cannot create directory \"%1/t/sub\". A link on the way leads out "
                                               "of \"%1/t\".");
        QTest::newRow("outside, forceOverwrite") << "outside" << QStringList(QStringLiteral("forceOverwrite"))
                                                 << outside;
        QTest::newRow("outside") << "outside" << QStringList() << outside;
        // The link "t/sub" leads to "t/sub", so it can never be resolved. This has to be reported
        // as its own error and not mistaken for a directory still to be made.
        QTest::newRow("loop") << "t/sub" << QStringList(QStringLiteral("forceOverwrite"))
            << QStringLiteral("Cannot create directory \"%1/t/sub\". Too many levels of symbolic links");
        // An empty refusal marks the row in which the copy is expected to succeed.
        QTest::newRow("inside") << "t/real" << QStringList(QStringLiteral("forceOverwrite")) << QString();
    }

    void linkInTarget()
    {
        QFETCH(QString, linkTo);
        QFETCH(QStringList, extra);
        QFETCH(QString, refusal);

        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("t"));
        const QString outsideFile = root.filePath(QStringLiteral("outside/b.txt"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/sub/b.txt")), "installer's"));
        QVERIFY(writeFile(outsideFile, "outside's own"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/real")));
        // The source holds "sub/b.txt", so the copy needs a directory at exactly the place of this
        // link. Whether it may go through depends on where the link leads.
        QVERIFY(QFile::link(root.filePath(linkTo), target + QStringLiteral("/sub")));

        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            QStringList{ root.filePath(QStringLiteral("s/")), target + QLatin1Char('/') } + extra);
        QCOMPARE(operation->performOperation(), refusal.isEmpty());
        if (refusal.isEmpty()) {
            QCOMPARE(readFile(target + QStringLiteral("/real/b.txt")), QByteArray("installer's"));
        } else {
            // The refusal counts as an argument error although the arguments are well formed, and
            // it comes with an empty record since no file was written.
            QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
            QCOMPARE(operation->errorString(), refusal.arg(root.path()));
            QCOMPARE(operation->value(filesKey).toStringList(), QStringList());
        }
        QCOMPARE(readFile(outsideFile), QByteArray("outside's own"));

        // The undo has to succeed after a refused copy too, with nothing to remove. In the row
        // that follows the link it removes "b.txt" from "real" but keeps both the directory and
        // the link, which were there before.
        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(tree(target), (QStringList{ QStringLiteral("real/"),
                                             QStringLiteral("sub -> ") + root.filePath(linkTo) }));
        QCOMPARE(tree(root.filePath(QStringLiteral("outside"))), QStringList(QStringLiteral("b.txt")));
    }

    // The source is cleaned before its base is taken: a path ending in ".."
    // names the directory it leads to, like one ending in a separator.
    void sourceWithDots_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("plain") << QStringList();
        QTest::newRow("forceOverwrite") << QStringList(QStringLiteral("forceOverwrite"));
    }

    void sourceWithDots()
    {
        QFETCH(QStringList, extra);

        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("T"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("S/a/f")), "f"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("S/top")), "top"));
        QVERIFY(writeFile(target + QStringLiteral("/user.txt"), "mine"));

        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            QStringList{ root.filePath(QStringLiteral("S/a/..")), target + QLatin1Char('/') } + extra);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // "S/a/.." is treated as "S/": the contents of "S" land directly in the target, including
        // "a" itself, with no folder "S" in between.
        QCOMPARE(tree(target), (QStringList{ QStringLiteral("a/"), QStringLiteral("a/f"), QStringLiteral("top"),
                                             QStringLiteral("user.txt") }));
        QCOMPARE(readFile(target + QStringLiteral("/user.txt")), QByteArray("mine"));
        QCOMPARE(sorted(operation->value(filesKey).toStringList()),
            prefixed(target, { QStringLiteral("/a/f"), QStringLiteral("/top") }));

        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(tree(target), (QStringList{ QStringLiteral("user.txt") }));
    }

    void invalidArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");

        // "@Root@" stands for the temporary directory, whose path is not known until the test
        // runs; it is replaced in both the arguments and the expected text.
        QTest::newRow("one argument") << QStringList(QStringLiteral("@Root@/s"))
            << "Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 arguments expected in the form: "
               "<source> <target> [\"forceOverwrite\"].";
        QTest::newRow("four arguments")
            << QStringList{ QStringLiteral("@Root@/s"), QStringLiteral("@Root@/t"), QStringLiteral("forceOverwrite"),
                            QStringLiteral("x") }
            << "Invalid arguments in CopyDirectory: 4 arguments given, 2 or 3 arguments expected in the form: "
               "<source> <target> [\"forceOverwrite\"].";
        QTest::newRow("third in other case")
            << QStringList{ QStringLiteral("@Root@/s"), QStringLiteral("@Root@/t"), QStringLiteral("forceoverwrite") }
            << "Invalid argument in CopyDirectory: Third argument needs to be forceOverwrite, if specified.";
        // The named directory itself has to exist, but the message gives the base taken from the
        // argument. Without a separator at the end that is the parent, so the text names "s",
        // which does exist, and not "s/missing".
        QTest::newRow("missing source") << QStringList{ QStringLiteral("@Root@/s/missing"), QStringLiteral("@Root@/t") }
                                        << "Invalid argument in CopyDirectory: Directory \"@Root@/s\" is invalid.";
        // With the separator the base is the path itself, and that is a regular file, so existing
        // is not enough.
        QTest::newRow("target not a directory")
            << QStringList{ QStringLiteral("@Root@/s/"), QStringLiteral("@Root@/file/") }
            << "Invalid argument in CopyDirectory: Directory \"@Root@/file\" is invalid.";
        QTest::newRow("missing target") << QStringList{ QStringLiteral("@Root@/s"), QStringLiteral("@Root@/t/missing") }
                                        << "Invalid argument in CopyDirectory: Directory \"@Root@/t\" is invalid.";
    }

    void invalidArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);

        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/x"))));
        QVERIFY(writeFile(root.filePath(QStringLiteral("file"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("t"))));
        // The replacement changes the local list in place and hands it on, leaving the row's data
        // as it was.
        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            arguments.replaceInStrings(QStringLiteral("@Root@"), root.path()));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation->errorString(), error.replace(QStringLiteral("@Root@"), root.path()));
        // The arguments are rejected before any record is begun, so the value is absent and not
        // merely empty.
        QVERIFY(!operation->hasValue(filesKey));
        QCOMPARE(tree(root.filePath(QStringLiteral("t"))), QStringList());
    }

    // A copy that would land on its source, or inside it, is refused before
    // anything is touched.
    void ontoItself_data()
    {
        QTest::addColumn<QStringList>("arguments");

        const QString force = QStringLiteral("forceOverwrite");
        QTest::newRow("onto itself, forceOverwrite") << QStringList{ QStringLiteral("d/"), QStringLiteral("d/"), force };
        QTest::newRow("onto itself") << QStringList{ QStringLiteral("d/"), QStringLiteral("d/") };
        // "dl" is a link to "d", so the two paths differ as text and name the same directory. The
        // check has to resolve links to notice it.
        QTest::newRow("onto itself through a link")
            << QStringList{ QStringLiteral("d/"), QStringLiteral("dl/"), force };
        // Without separators the copy goes beside "other", not into it: the target base is the
        // parent of both, and "d" would land on "d".
        QTest::newRow("named onto itself") << QStringList{ QStringLiteral("d"), QStringLiteral("other"), force };
        // The copy would grow inside the tree being read, so new files could turn up as further
        // source files.
        QTest::newRow("into a folder of itself") << QStringList{ QStringLiteral("d/"), QStringLiteral("d/sub/") };
    }

    void ontoItself()
    {
        QFETCH(QStringList, arguments);

        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath(QStringLiteral("d/f.txt")), "f"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("d/sub/g.txt")), "g"));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("d")), root.filePath(QStringLiteral("dl"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("other"))));
        const QStringList before = tree(root.path());

        // The first replacement puts the root before every argument, so "d/" becomes "/r/d/" but
        // the flag also becomes "/r/forceOverwrite". The second turns that one back into the plain
        // word.
        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            arguments.replaceInStrings(QRegularExpression(QStringLiteral("^")), root.path() + QLatin1Char('/'))
                .replaceInStrings(root.path() + QStringLiteral("/forceOverwrite"), QStringLiteral("forceOverwrite")));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation->errorString(), QStringLiteral("Invalid argument in CopyDirectory: The copy of \"%1\" "
            "would land in the directory itself.").arg(root.filePath(QStringLiteral("d"))));
        // An undo after a refusal reports success and has nothing to do, so the whole tree must
        // equal the listing taken before.
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(root.path()), before);
        QCOMPARE(readFile(root.filePath(QStringLiteral("d/f.txt"))), QByteArray("f"));
    }

    // The undo removes the files and folders the copy made and no folder
    // that was there before; empty folders it made stay when a later run
    // undoes it, and go when the run that copied rolls back.
    void foldersThatWereThere_data()
    {
        QTest::addColumn<bool>("rolledBack");
        QTest::addColumn<QStringList>("left");

        // The rows differ in "emp/empty/" alone. The object that copied still knows it made that
        // folder; one rebuilt later does not remove it, since no recorded file lies in it.
        QTest::newRow("rolled back") << true << QStringList{ QStringLiteral("emp/"), QStringLiteral("emp/old/") };
        QTest::newRow("undone later") << false
            << QStringList{ QStringLiteral("emp/"), QStringLiteral("emp/empty/"), QStringLiteral("emp/old/") };
    }

    void foldersThatWereThere()
    {
        QFETCH(bool, rolledBack);
        QFETCH(QStringList, left);

        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("src/"));
        QVERIFY(writeFile(source + QStringLiteral("f.txt"), "f"));
        QVERIFY(writeFile(source + QStringLiteral("old/o.txt"), "o"));
        QVERIFY(writeFile(source + QStringLiteral("new/deeper/n.txt"), "n"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("empty")));
        // "old" exists before the copy, which then puts "o.txt" into it. The undo empties it
        // again, yet it must stay, while "new/deeper" and "new" were made by the copy and go once
        // "n.txt" is removed.
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("t/emp/old"))));

        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            { source, root.filePath(QStringLiteral("t/emp/")), QStringLiteral("forceOverwrite") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(root.filePath(QStringLiteral("t/emp/new/deeper/n.txt"))), QByteArray("n"));

        // Both objects live until the end of the test, so the plain pointer chosen below stays
        // valid. For a rollback no second object is built.
        const auto later = rolledBack ? nullptr : KarvoTest::rebuilt(*operation);
        UpdateOperation *undone = rolledBack ? operation.get() : later.get();
        QVERIFY2(undone->undoOperation(), qPrintable(undone->errorString()));
        QCOMPARE(tree(root.filePath(QStringLiteral("t"))), left);
    }

    // What "forceOverwrite" replaced waits beside its place while the run
    // lasts: a rollback puts back the very entry, a file with its group,
    // mode and second name, and a link as it was. A run that keeps the copy
    // leaves nothing of it behind. Another user's file is not replaced.
    void forceOverwriteRolledBack_data()
    {
        QTest::addColumn<bool>("rolledBack");
        QTest::newRow("rolled back") << true;
        QTest::newRow("kept") << false;
    }

    void forceOverwriteRolledBack()
    {
        QFETCH(bool, rolledBack);

        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("t"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/f")), "new"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/l")), "new"));
        QVERIFY(writeFile(target + QStringLiteral("/f"), "earlier"));
        // The owner and group changes below need root, so for other users the test ends here as
        // skipped.
        if (::geteuid() != 0)
            QSKIP("Only root may give a file to another group.");
        QCOMPARE(::chown(QFile::encodeName(target + QStringLiteral("/f")).constData(), 0, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(target + QStringLiteral("/f")).constData(), 0640), 0);
        // "f" and "f2" are now two names of one file. Writing new contents into it would change
        // both, so the copy has to put a different file under the name "f".
        QCOMPARE(::link(QFile::encodeName(target + QStringLiteral("/f")).constData(),
                        QFile::encodeName(target + QStringLiteral("/f2")).constData()), 0);
        QVERIFY(QFile::link(QStringLiteral("f2"), target + QStringLiteral("/l")));
        // Describes an entry by owner, group, octal mode, link count and inode, such as "0:65534
        // 100640 2" followed by the inode for "f". lstat looks at a link itself and not where it
        // leads. The inode shows whether the very same file is back and not a copy with equal
        // contents. A missing entry gives an empty string.
        const auto status = [&target](const char *name) {
            struct stat entry {};
            return ::lstat(QFile::encodeName(target + QLatin1Char('/') + QLatin1String(name)).constData(), &entry) == 0
                ? QStringLiteral("%1:%2 %3 %4 %5").arg(entry.st_uid).arg(entry.st_gid).arg(entry.st_mode, 0, 8)
                      .arg(entry.st_nlink).arg(quint64(entry.st_ino))
                : QString();
        };
        const QStringList before{ status("f"), status("f2"), status("l") };
        const QStringList treeBefore = tree(target);

        {
            // The block bounds the life of the operation. Leaving it without an undo stands for a
            // run that keeps its copy, and that is when the entries set aside have to disappear.
            const auto operation = createOperation(QStringLiteral("CopyDirectory"),
                { root.filePath(QStringLiteral("s/")), target + QLatin1Char('/'), QStringLiteral("forceOverwrite") });
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QCOMPARE(readFile(target + QStringLiteral("/f")), QByteArray("new"));
            QCOMPARE(readFile(target + QStringLiteral("/l")), QByteArray("new"));
            if (rolledBack)
                QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        }
        if (rolledBack) {
            QCOMPARE(tree(target), treeBefore);
            QCOMPARE((QStringList{ status("f"), status("f2"), status("l") }), before);
        } else {
            // "l" is listed without a target because a regular file has taken the link's place. No
            // name with a suffix is left over.
            QCOMPARE(tree(target), (QStringList{ QStringLiteral("f"), QStringLiteral("f2"), QStringLiteral("l") }));
            QCOMPARE(readFile(target + QStringLiteral("/f2")), QByteArray("earlier"));
            // What follows needs the restored state, with "f" and "f2" sharing one file and "l"
            // being a link, so it applies to the rollback row alone.
            return;
        }
        // The ownership belongs to the file and not to the name, so "f2" changes with it. The
        // state to compare with is therefore taken again after this call.
        QCOMPARE(::lchown(QFile::encodeName(target + QStringLiteral("/f")).constData(), 65534, 65534), 0);
        const QStringList othersBefore { status("f"), status("f2"), status("l") };
        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            { root.filePath(QStringLiteral("s/")), target + QLatin1Char('/'), QStringLiteral("forceOverwrite") });
        // The process runs as root here and the system would let it replace the file, so the
        // refusal has to come from the operation's own look at the owner.
        QVERIFY(!operation->performOperation());
        QVERIFY2(operation->errorString().endsWith(QStringLiteral("Cannot change \"%1/f\": it belongs to another "
                                                                  "user.").arg(target)),
                 qPrintable(operation->errorString()));
        // "l" may or may not have been replaced before "f" stopped the copy, depending on the
        // order of reading. Either way the undo must bring the link back with its old inode.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(tree(target), treeBefore);
        QCOMPARE((QStringList{ status("f"), status("f2"), status("l") }), othersBefore);
    }

    // Another user's file in a copy's place stays, with a warning; the
    // other copies go.
    void undoLeavesReplacedCopy()
    {
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/a.txt")), "a"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("s/b.txt")), "b"));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("t"))));
        const QString replaced = root.filePath(QStringLiteral("t/a.txt"));
        const auto operation = createOperation(QStringLiteral("CopyDirectory"),
            { root.filePath(QStringLiteral("s/")), root.filePath(QStringLiteral("t/")) });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // The foreign file is made outside the target and moved in later. A rename keeps its
        // owner, so "t/a.txt" ends up as a file of another user under a recorded path.
        QVERIFY(writeFile(root.filePath(QStringLiteral("other")), "someone else's"));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(root.filePath(QStringLiteral("other")), &reason))
            QSKIP(qPrintable(reason));
        QVERIFY(QFile::remove(replaced));
        QVERIFY(QFile::rename(root.filePath(QStringLiteral("other")), replaced));

        const auto later = KarvoTest::rebuilt(*operation);
        // Capturing starts just before the undo. The comparison below is with a list of one text,
        // so a second warning in that category would fail the test as well.
        const KarvoTest::LogCapture log;
        // Leaving the foreign file does not count as a failure: the undo still returns true, and
        // the warning is the only sign of it.
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(tree(root.filePath(QStringLiteral("t"))), QStringList(QStringLiteral("a.txt")));
        QCOMPARE(readFile(replaced), QByteArray("someone else's"));
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()),
                 QStringList(QStringLiteral("\"%1\" is not the copy made there and stays.").arg(replaced)));
    }

    // A file removed by hand counts as removed; one that cannot be removed
    // does not stop the others, fails the undo and stays recorded.
    void undoLeftovers()
    {
        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("t"));
        // The second path is never created. The third becomes a directory with a file in it, which
        // cannot be removed as a file; it stands before "f2" to show that the undo goes on after a
        // failure.
        const QStringList files{ target + QStringLiteral("/d/f1"), target + QStringLiteral("/gone"),
                                 target + QStringLiteral("/busy"), target + QStringLiteral("/f2") };
        QVERIFY(writeFile(files.at(0)));
        QVERIFY(writeFile(files.at(2) + QStringLiteral("/inside")));
        QVERIFY(writeFile(files.at(3)));

        const auto operation = createOperation(QStringLiteral("CopyDirectory"), { root.filePath(QStringLiteral("s")), target });
        // The record is planted without a copy being run. The source "s" does not even exist, so
        // the undo must do without it.
        operation->setValue(filesKey, files);
        QSignalSpy announced(dynamic_cast<QObject *>(operation.get()), SIGNAL(outputTextChanged(QString)));
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot remove file \"%1\".").arg(files.at(2)));
        // The list shrinks to the path that failed, so a repeated undo would have just that one
        // left to try.
        QCOMPARE(operation->value(filesKey).toStringList(), QStringList(files.at(2)));
        // "d" went as well once "f1" was removed and it was empty. The target stays because "busy"
        // is still in it.
        QCOMPARE(tree(target), (QStringList{ QStringLiteral("busy/"), QStringLiteral("busy/inside") }));
        QCOMPARE(announced.size(), 3);
    }

    void undoArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("removed");

        // With this third argument the undo reports success but leaves the recorded file in place.
        // The copy would reject such a word; the undo accepts it.
        QTest::newRow("marker") << QStringList{ QStringLiteral("s"), QStringLiteral("t"), QStringLiteral("UNDOOPERATION") }
                                << true << false;
        // The number of arguments is checked before the record is used, so the file survives the
        // failed undo.
        QTest::newRow("one argument") << QStringList(QStringLiteral("s")) << false << false;
        QTest::newRow("forceOverwrite") << QStringList{ QStringLiteral("s"), QStringLiteral("t"),
                                                        QStringLiteral("forceOverwrite") } << true << true;
    }

    void undoArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, success);
        QFETCH(bool, removed);

        QTemporaryDir root;
        const QString file = root.filePath(QStringLiteral("copied"));
        QVERIFY(writeFile(file));
        const auto operation = createOperation(QStringLiteral("CopyDirectory"), arguments);
        // The path to remove comes from this value and not from the arguments, which is why short
        // relative names are enough in the rows.
        operation->setValue(filesKey, QStringList(file));
        QCOMPARE(operation->undoOperation(), success);
        QCOMPARE(QFileInfo::exists(file), !removed);
        if (!success) {
            // The undo's text ends after the expected count and lacks the description of the form
            // that the copy adds to the same error.
            QCOMPARE(operation->errorString(),
                QStringLiteral("Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 arguments expected."));
        }
    }
};

KARVO_TEST(tst_CopyDirectoryOperation)

#include "tst_copydirectoryoperation.moc"
