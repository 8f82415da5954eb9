/*
 * Checks SimpleMoveFile, which moves a file from a source to a target path and moves it back when
 * undone, against real entries in a temporary folder. The undo runs on the operation that
 * performed, as in a rollback, or on the one KarvoTest::rebuilt() returns, as in a later run, and
 * in some tests on one whose perform failed. What happens at a path that is taken depends on the
 * kind of the entry there, on its owner and, for the undo, on whether it lies in the installation.
 * Messages and log entries are compared as well as the disk.
 */
#include "entrystate.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <common/confinement/confineddirectory.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// The class holds no state. What could outlast a test is the installation directory set on
// Karvo::ConfinedDirectory, which the two tests that set it reset through a scope guard. The user
// and group 65534 stand for another user; giving an entry to them takes root, so parts of these
// tests need it.
class tst_SimpleMoveFileOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void move_data()
    {
        QTest::addColumn<bool>("targetExists");

        QTest::newRow("new target") << false;
        QTest::newRow("replaces target") << true;
    }

    void move()
    {
        QFETCH(bool, targetExists);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(source, "moved"));
        if (targetExists)
            QVERIFY(writeFile(target, "replaced"));

        // Declared outside the block so that it outlives the operation that performed; the checks
        // after the block then see what is left once that one is destroyed.
        std::unique_ptr<UpdateOperation> later;
        {
            const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
            // UpdateOperation is cast across to QObject for the spy, and the signal is named as a
            // string, so the test need not know the concrete class of the operation.
            QSignalSpy announced(dynamic_cast<QObject *>(operation.get()), SIGNAL(outputTextChanged(QString)));
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QCOMPARE(readFile(target), QByteArray("moved"));
            QVERIFY(!QFileInfo::exists(source));
            QCOMPARE(announced.size(), 1);
            QCOMPARE(announced.at(0).at(0).toString(),
                     QStringLiteral("Moving file \"%1\" to \"%2\".").arg(source, target));
            later = KarvoTest::rebuilt(*operation);
        }
        // What the target held goes with the operation that replaced it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QStringLiteral("target")));

        QSignalSpy announcedUndo(dynamic_cast<QObject *>(later.get()), SIGNAL(outputTextChanged(QString)));
        QVERIFY(later->undoOperation());
        QCOMPARE(readFile(source), QByteArray("moved"));
        // In the row "replaces target" the old content does not return: a later undo gives the
        // file back to the source and leaves nothing at the target.
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(announcedUndo.at(0).at(0).toString(), QStringLiteral("Moving file \"%1\" to \"%2\".").arg(target, source));
    }

    // A failing move keeps what was at the target.
    void failures_data()
    {
        // "@Dir@" in the arguments and the text stands for the temporary folder, whose path is
        // known once the test runs.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("targetIsDirectory");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        QTest::newRow("one argument") << QStringList(QStringLiteral("@Dir@/source")) << false
            << int(UpdateOperation::InvalidArguments)
            << "Invalid arguments in SimpleMoveFile: 1 arguments given, exactly 2 arguments expected.";
        // An empty path passes the count of arguments and fails as an operation, not as invalid
        // arguments.
        QTest::newRow("empty source") << QStringList{ QString(), QStringLiteral("@Dir@/target") } << false
            << int(UpdateOperation::OperationFailed)
            << "None of the arguments can be empty: source \"\", target \"@Dir@/target\".";
        QTest::newRow("missing source") << QStringList{ QStringLiteral("@Dir@/missing"), QStringLiteral("@Dir@/target") }
            << false << int(UpdateOperation::OperationFailed)
            << "Cannot move file \"@Dir@/missing\" to \"@Dir@/target\": No such file or directory";
        // The two paths differ as text but name one file, which has to be noticed before anything
        // moves.
        QTest::newRow("onto itself") << QStringList{ QStringLiteral("@Dir@/target"), QStringLiteral("@Dir@/./target") }
            << false << int(UpdateOperation::OperationFailed) << "Cannot move file \"@Dir@/target\" onto itself.";
        QTest::newRow("target is a directory")
            << QStringList{ QStringLiteral("@Dir@/source"), QStringLiteral("@Dir@/target") } << true
            << int(UpdateOperation::OperationFailed)
            << "Cannot move file from \"@Dir@/source\" to \"@Dir@/target\", because the target path exists and is "
               "not removable.";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, targetIsDirectory);
        QFETCH(int, error);
        QFETCH(QString, text);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("source")), "source"));
        // A folder at the target is made by way of a file inside it, so it is not empty and its
        // content can be checked afterwards.
        QVERIFY(writeFile(targetIsDirectory ? target + QStringLiteral("/inside") : target, "kept"));

        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"),
            arguments.replaceInStrings(QStringLiteral("@Dir@"), dir.path()));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), text.replace(QStringLiteral("@Dir@"), dir.path()));
        // The rollback of the failed step moves nothing back either.
        for (bool undone : { false, true }) {
            // The first pass checks the folder after the failed perform; the undo at the end of
            // that pass then runs, and the second pass checks the same again.
            QCOMPARE(readFile(targetIsDirectory ? target + QStringLiteral("/inside") : target), QByteArray("kept"));
            QCOMPARE(readFile(dir.filePath(QStringLiteral("source"))), QByteArray("source"));
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                (QStringList{ QStringLiteral("source"), QStringLiteral("target") }));
            if (!undone)
                QVERIFY(operation->undoOperation());
        }
    }

    // A link at the target gives way to the file and comes back, with its
    // own text, when the move is undone in the same run or a later one.
    void linkAtTarget_data()
    {
        QTest::addColumn<QByteArray>("linkText");
        QTest::addColumn<bool>("later");
        QTest::addColumn<bool>("othersLink");

        // Each of these links is tried with both undos. In the third row the link at the target
        // points to the very file that is moved over it.
        for (bool later : { false, true }) {
            const char *when = later ? "undone later" : "rolled back";
            QTest::addRow("link to a file, %s", when) << QByteArray("g.txt") << later << false;
            QTest::addRow("dangling link, %s", when) << QByteArray("missing/none") << later << false;
            QTest::addRow("link to the source, %s", when) << QByteArray("f.txt") << later << false;
        }
        // Root does not take another user's link.
        QTest::newRow("another user's link") << QByteArray("g.txt") << true << true;
    }

    void linkAtTarget()
    {
        QFETCH(QByteArray, linkText);
        QFETCH(bool, later);
        QFETCH(bool, othersLink);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("f.txt"));
        const QString target = dir.filePath(QStringLiteral("lf"));
        QVERIFY(writeFile(source, "moved"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("g.txt")), "g"));
        QVERIFY(::symlink(linkText.constData(), QFile::encodeName(target).constData()) == 0);
        if (othersLink && ::geteuid() != 0)
            QSKIP("Only root can give a link to another user.");
        // lchown() changes the link and not the file it points to, so g.txt keeps its owner.
        if (othersLink)
            QVERIFY(::lchown(QFile::encodeName(target).constData(), 65534, 65534) == 0);

        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        if (othersLink) {
            QVERIFY(!operation->performOperation());
            QVERIFY2(operation->errorString().endsWith(QStringLiteral("Cannot change \"%1\": it belongs to another "
                                                                      "user.").arg(target)),
                     qPrintable(operation->errorString()));
        } else {
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            // Reading alone would follow a link, so the entry itself is checked first.
            QVERIFY(!QFileInfo(target).isSymLink());
            QCOMPARE(readFile(target), QByteArray("moved"));
        }

        // In the row of the refused step the undo runs on a rebuilt operation that never moved
        // anything, and the link must still be there.
        const auto rebuilt = later ? KarvoTest::rebuilt(*operation) : nullptr;
        QVERIFY((later ? rebuilt.get() : operation.get())->undoOperation());
        QCOMPARE(readFile(source), QByteArray("moved"));
        // symLinkTarget() returns an absolute path, so the link's text is joined to the folder
        // before comparing; "missing/none" becomes a path below dir although nothing is there. A
        // link that came back pointing elsewhere would differ.
        QCOMPARE(QFile::encodeName(QFileInfo(target).symLinkTarget()),
                 QFile::encodeName(dir.filePath(QString::fromUtf8(linkText))));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("g.txt"))), QByteArray("g"));
    }

    void sourceNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("reason"); // empty when it moves

        const QString notRegular = QStringLiteral("it is not a regular file");
        const QString othersLink = QStringLiteral("it is another user's link");
        const QString othersFile = QStringLiteral("it is another user's file");
        // 01777 is a folder with the sticky bit, as /tmp has, and 0777 one where others may also
        // rename and delete entries they do not own. number() with base 8 turns the modes into
        // "1777" and "777" for the row names.
        for (const int mode : { 01777, 0777 }) {
            const QByteArray folder = QByteArray::number(mode, 8);
            // A second name leads to the same file, so it is refused by its owner like the file
            // itself.
            for (const char *kind : { "file", "second name of a file" })
                QTest::addRow("another user's %s in a %s folder", kind, folder.constData()) << kind << mode << othersFile;
            for (const char *kind : { "folder", "FIFO", "socket", "device node" })
                QTest::addRow("another user's %s in a %s folder", kind, folder.constData()) << kind << mode << notRegular;
            // Links are refused by the link's owner: it makes no difference whether they point to
            // a file, a folder or nothing.
            for (const char *kind : { "link to a file", "link to a folder", "dangling link" }) {
                QTest::addRow("another user's %s in a %s folder", kind, folder.constData()) << kind << mode
                                                                                           << othersLink;
            }
        }
        // The owner does not help here: a folder that belongs to root is refused for its kind.
        QTest::newRow("root's folder") << "root's folder" << 0755 << notRegular;
        // As before: a link of the installation's own moves as the link it is.
        QTest::newRow("root's link to a file") << "root's link to a file" << 0755 << QString();
    }

    // Another user's file, a second name of one, or their folder, FIFO,
    // socket, device or link in an open folder never moves into the
    // installation: the step fails, and the entry and what stood at the
    // target stay as they were.
    void sourceNotARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(int, folderMode);
        QFETCH(QString, reason);

        if (::geteuid() != 0)
            QSKIP("Entries of another user and device nodes need administrator rights to make.");
        QTemporaryDir dir;
        const QString pub = dir.filePath(QStringLiteral("pub"));
        const QString source = pub + QStringLiteral("/e");
        const QString target = dir.filePath(QStringLiteral("app/moved"));
        // Also makes the folder pub, and gives the links with the text "f" a file to point to.
        QVERIFY(writeFile(pub + QStringLiteral("/f"), "f"));
        QVERIFY(writeFile(target, "kept"));
        const QByteArray sourceName = QFile::encodeName(source);
        // "link to a folder" ends with "folder" too, so the links have to be excluded before a
        // real folder is made.
        if (kind.endsWith(QLatin1String("folder")) && !kind.startsWith(QLatin1String("link"))) {
            QVERIFY(writeFile(source + QStringLiteral("/mine"), "mine"));
        } else if (kind == QLatin1String("FIFO")) {
            QVERIFY(::mkfifo(sourceName.constData(), 0666) == 0);
        } else if (kind == QLatin1String("socket")) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // strcpy() also copies the closing zero, so the name must be shorter than sun_path and
            // not merely as long; a long temporary path stops the test here.
            QVERIFY(size_t(sourceName.size()) < sizeof(address.sun_path));
            std::strcpy(address.sun_path, sourceName.constData());
            // bind() is what makes the entry on disk, and closing the descriptor afterwards does
            // not remove it.
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
            ::close(fd);
        } else if (kind == QLatin1String("device node")) {
            QVERIFY(::mknod(sourceName.constData(), S_IFCHR | 0666, ::makedev(1, 3)) == 0);
        } else if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(source, "theirs"));
        } else if (kind == QLatin1String("second name of a file")) {
            // The file lies outside pub and gets its second name there. Both names share one
            // owner, so the lchown() below through the second name changes the first as well.
            const QString theirs = dir.filePath(QStringLiteral("theirs.txt"));
            QVERIFY(writeFile(theirs, "theirs"));
            QVERIFY(::link(QFile::encodeName(theirs).constData(), sourceName.constData()) == 0);
        } else {
            // Picks the link's text by its kind: "f" is the file in pub, ".." the folder above it,
            // and "missing" names nothing.
            const char *text = kind.contains(QLatin1String("file")) ? "f" : kind.contains(QLatin1String("folder"))
                ? ".." : "missing";
            QVERIFY(::symlink(text, sourceName.constData()) == 0);
        }
        if (!kind.startsWith(QLatin1String("root's"))) {
            QVERIFY(::lchown(sourceName.constData(), 65534, 65534) == 0);
            if (kind.endsWith(QLatin1String("folder")) && !kind.startsWith(QLatin1String("link")))
                QVERIFY(::lchown(QFile::encodeName(source + QStringLiteral("/mine")).constData(), 65534, 65534) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(pub).constData(), mode_t(folderMode)) == 0);
        // Taken after the last change of the setup, so the comparison at the end shows what the
        // step and its undo did.
        const QStringList before = KarvoTest::ownedEntries(pub);

        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        if (reason.isEmpty()) {
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            // readlink() adds no closing zero and returns the length: 1 together with 'f' means
            // the link moved with its text as it was, not the file behind it. This row ends here
            // without an undo.
            char text[8] {};
            QCOMPARE(::readlink(QFile::encodeName(target).constData(), text, sizeof(text)), ssize_t(1));
            QCOMPARE(text[0], 'f');
            return;
        }
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot move file \"%1\" to \"%2\": %3")
                                               .arg(source, target, reason));
        // Undoing a refused step succeeds and must change nothing: not the folder of the source,
        // not the content at the target.
        QVERIFY(operation->undoOperation());
        QCOMPARE(KarvoTest::ownedEntries(pub), before);
        QCOMPARE(readFile(target), QByteArray("kept"));
        // Nothing may lie beside the target, hidden entries included, as the file that was there
        // could have been set aside for the move.
        QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("moved")));
    }

    // A source folder that went meanwhile (another component's undo takes a
    // folder it shares once it is empty) comes back for the file.
    void undoIntoMissingFolder()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("tpl/source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(source, "moved"));
        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // rmdir() works on an empty folder alone, so it also shows that the move left nothing
        // behind in tpl.
        QVERIFY(QDir().rmdir(dir.filePath(QStringLiteral("tpl"))));
        QVERIFY(KarvoTest::rebuilt(*operation)->undoOperation());
        QCOMPARE(readFile(source), QByteArray("moved"));
        QVERIFY(!QFileInfo::exists(target));
    }

    // Another user's file, with a second name, or link at the target is
    // never taken: the step fails naming it, and the rollback leaves it as
    // it was.
    void othersTargetLeft_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("another user's file") << false;
        QTest::newRow("another user's link") << true;
    }

    void othersTargetLeft()
    {
        QFETCH(bool, link);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(source, "moved"));
        if (link) {
            QVERIFY(QFile::link(QStringLiteral("elsewhere"), target));
        } else {
            QVERIFY(writeFile(target, "another user's"));
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
            // With a second name the link count is 2. A copy put in the file's place would have a
            // count of 1 and another inode, which the comparison below would notice.
            QCOMPARE(::link(QFile::encodeName(target).constData(),
                            QFile::encodeName(dir.filePath(QStringLiteral("second"))).constData()), 0);
        }
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(target, &reason))
            QSKIP(qPrintable(reason));
        // Read after the owner has changed, so the comparison covers the step and its undo alone.
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &before), 0);
        // QDir lists a dangling link, such as the one made above, when QDir::System is given.
        const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                               | QDir::NoDotAndDotDot);

        {
            // The block destroys the operation before the checks, so that whatever it does at its
            // end is covered too.
            const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
            QVERIFY(!operation->performOperation());
            QVERIFY2(operation->errorString().endsWith(QStringLiteral("Cannot change \"%1\": it belongs to another "
                                                                      "user.").arg(target)),
                     qPrintable(operation->errorString()));
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        }
        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, uid_t(65534));
        QCOMPARE(after.st_nlink, before.st_nlink);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(readFile(source), QByteArray("moved"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 entries);
    }

    // Another user's file in the moved file's place is not moved back.
    void undoAfterReplaced()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(source, "moved"));
        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // The foreign file is made under another name and then renamed onto the target, so it
        // arrives as an entry of its own. Writing into the target would have changed the moved
        // file instead.
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(other, "someone else's"));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(other, &reason))
            QSKIP(qPrintable(reason));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(target).constData()) == 0);

        const auto later = KarvoTest::rebuilt(*operation);
        const KarvoTest::LogCapture log;
        // The undo counts as done although it moves nothing: the source stays missing, and the one
        // trace is the warning.
        QVERIFY(later->undoOperation());
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(readFile(target), QByteArray("someone else's"));
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), QStringList(QStringLiteral(
            "The file at \"%1\" is not the one moved there and stays where it is.").arg(target)));
    }

    // An entry of the user's own stands where the file came from when the
    // move is undone, in the same run or a later one. Beneath the
    // installation it is the installation's newer one: it stays, the moved
    // file goes with its step, and the undo completes. Elsewhere the moved
    // file may be the user's: both stay where they are, and the undo fails
    // with the reason.
    void undoCannotPutBack_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("later");
        QTest::addColumn<bool>("inInstallation");

        for (const bool inInstallation : { true, false }) {
            const char *place = inInstallation ? "in the installation" : "elsewhere";
            for (const char *entry : { "file", "folder", "link" }) {
                QTest::addRow("%s at the source %s, rolled back", entry, place) << entry << false << inInstallation;
                QTest::addRow("%s at the source %s, undone later", entry, place) << entry << true << inInstallation;
            }
        }
    }

    void undoCannotPutBack()
    {
        QFETCH(QString, entry);
        QFETCH(bool, later);
        QFETCH(bool, inInstallation);

        QTemporaryDir dir;
        // Makes the temporary folder the installation before the step runs; without this the
        // source and target count as lying elsewhere.
        if (inInstallation)
            Karvo::ConfinedDirectory::setInstallationDirectory(dir.path());
        // Runs on every way out, also when a check returns early, and so keeps the setting from
        // reaching the tests that follow.
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(source, "moved"));
        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // The perform has emptied the source path, and something new now takes it. The link points
        // to the moved file itself.
        if (entry == QLatin1String("file"))
            QVERIFY(writeFile(source, "new"));
        else if (entry == QLatin1String("folder"))
            QVERIFY(writeFile(source + QStringLiteral("/inside"), "new"));
        else
            QVERIFY(QFile::link(QStringLiteral("target"), source));
        const QStringList before = KarvoTest::ownedEntries(dir.path());

        const auto rebuilt = later ? KarvoTest::rebuilt(*operation) : nullptr;
        UpdateOperation *undone = later ? rebuilt.get() : operation.get();
        // Outside the installation the undo refuses as a whole. The message names the target
        // first, because an undo moves from there to the source, and the comparison with before
        // shows that neither entry changed.
        if (!inInstallation) {
            QVERIFY(!undone->undoOperation());
            QCOMPARE(undone->error(), int(UpdateOperation::OperationFailed));
            QCOMPARE(undone->errorString(), QStringLiteral("Cannot move file \"%1\" to \"%2\": File exists")
                                                .arg(target, source));
            QCOMPARE(KarvoTest::ownedEntries(dir.path()), before);
            QCOMPARE(readFile(target), QByteArray("moved"));
            return;
        }
        QVERIFY2(undone->undoOperation(), qPrintable(undone->errorString()));
        if (entry == QLatin1String("file"))
            QCOMPARE(readFile(source), QByteArray("new"));
        else if (entry == QLatin1String("folder"))
            QCOMPARE(readFile(source + QStringLiteral("/inside")), QByteArray("new"));
        else
            QVERIFY(QFileInfo(source).isSymLink());
        // The moved file is removed, not put elsewhere. In the link row the source then points to
        // nothing, which is why the check above asks for the link itself and does not read through
        // it.
        QVERIFY(!QFileInfo::exists(target));
    }

    // Another user's file stands where the file came from when the move is
    // undone later: it stays. Beneath the installation the moved file goes
    // with its step; elsewhere it may be the user's and stays where it is,
    // and the run names both.
    void undoBesideOthersEntry_data()
    {
        QTest::addColumn<bool>("inInstallation");

        QTest::newRow("in the installation") << true;
        QTest::newRow("elsewhere") << false;
    }

    void undoBesideOthersEntry()
    {
        QFETCH(bool, inInstallation);

        QTemporaryDir dir;
        if (inInstallation)
            Karvo::ConfinedDirectory::setInstallationDirectory(dir.path());
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(source, "moved"));
        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(writeFile(source, "theirs"));
        QVERIFY(::lchown(QFile::encodeName(source).constData(), 65534, 65534) == 0);

        const KarvoTest::LogCapture log;
        const auto rebuilt = KarvoTest::rebuilt(*operation);
        // Succeeds in both rows, whereas undoCannotPutBack() expects a failure outside the
        // installation: there the entry at the source is the user's own, here it belongs to
        // someone else.
        QVERIFY2(rebuilt->undoOperation(), qPrintable(rebuilt->errorString()));
        QCOMPARE(readFile(source), QByteArray("theirs"));
        QCOMPARE(QFileInfo(source).ownerId(), 65534u);
        if (inInstallation) {
            QVERIFY(!QFileInfo::exists(target));
            // pathsNotRemoved() names the foreign file that stays at the source, not the target,
            // which is gone.
            QCOMPARE(rebuilt->pathsNotRemoved(), QStringList(source));
            return;
        }
        QCOMPARE(readFile(target), QByteArray("moved"));
        // Two warnings in this order: first that the source belongs to another user, then that the
        // moved file stays at the target for that reason.
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), QStringList({
            QStringLiteral("\"%1\" belongs to another user; the undo leaves it as it is.").arg(source),
            QStringLiteral("\"%1\" stays where it is: its place \"%2\" is taken.").arg(target, source) }));
    }

    // The undo succeeds, touching nothing.
    void undoLeaves_data()
    {
        // The target exists in these rows and no perform has run, so an undo that went by the
        // paths alone would move it.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("sourceTaken");

        // A single argument makes the perform fail, yet the undo accepts it and does nothing.
        QTest::newRow("too few arguments") << QStringList(QStringLiteral("@Dir@/source")) << false;
        // The marker after the two paths turns the undo off here, while Settings runs its undo
        // despite it.
        QTest::newRow("marker") << QStringList{ QStringLiteral("@Dir@/source"), QStringLiteral("@Dir@/target"),
                                                QStringLiteral("UNDOOPERATION") } << false;
    }

    void undoLeaves()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, sourceTaken);

        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("target")), "target"));
        if (sourceTaken)
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("source/inside"))));
        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"),
            arguments.replaceInStrings(QStringLiteral("@Dir@"), dir.path()));
        QVERIFY(operation->undoOperation());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("target"))), QByteArray("target"));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("source"))).isDir(), sourceTaken);
    }
};

KARVO_TEST(tst_SimpleMoveFileOperation)

#include "tst_simplemovefileoperation.moc"
