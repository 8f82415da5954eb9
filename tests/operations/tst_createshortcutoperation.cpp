/*
 * Checks the CreateShortcut operation where it writes no shortcut file: it takes the settings out
 * of its arguments, makes the missing folders of the link location and removes them again on undo.
 * backup() has to run before performOperation(), because it records which folders are missing
 * while they still are. The undo is mainly run on an operation rebuilt from the performed one, as
 * in a later run, with the folder tree compared before and after. The last test covers
 * RegisterFileType, which is expected to refuse both perform and undo.
 */
#include "entrystate.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <common/fileutils.h>

#include <QTemporaryDir>
#include <QTest>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// Value filled by backup() with the folders that do not exist yet, deepest first, which is also
// the order in which the undo has to remove them.
static const QString createdDirsKey = QStringLiteral("createddirs");

class tst_CreateShortcutOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // The first entry of each setting leaves the arguments wherever it
    // stands; what remains is positional and is what the operation saves.
    // "LINK" stands for the link location.
    void settings_data()
    {
        // "arguments" is what the operation is given and "positional" what must remain of it. A
        // row with an error leaves "positional" empty, since settings() returns before comparing
        // it.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("positional");
        QTest::addColumn<QString>("error");

        const QString target = QStringLiteral("target");
        const QString link = QStringLiteral("LINK");
        const QString usage = QStringLiteral("<target> <link location> [target arguments] [\"workingDirectory=...\"] "
            "[\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]");
        QTest::newRow("after") << QStringList { target, link, QStringLiteral("iconId=2") }
                               << QStringList { target, link } << QString();
        QTest::newRow("all four, first") << QStringList { QStringLiteral("description=d"), QStringLiteral("iconPath=p"),
            target, QStringLiteral("workingDirectory=w"), link, QStringLiteral("iconId=1"), QStringLiteral("-v") }
            << QStringList { target, link, QStringLiteral("-v") } << QString();
        // The first iconId is taken out and the second stays, where it counts as the target
        // arguments. That makes three positional arguments, still within the two or three allowed.
        QTest::newRow("second iconId") << QStringList { QStringLiteral("iconId=1"), target, link, QStringLiteral("iconId=2") }
                                       << QStringList { target, link, QStringLiteral("iconId=2") } << QString();
        // Setting names are matched by case, so this one is not recognised and stays as the third
        // argument.
        QTest::newRow("other case") << QStringList { target, link, QStringLiteral("IconId=1") }
                                    << QStringList { target, link, QStringLiteral("IconId=1") } << QString();
        // Five arguments less the first iconId leave four, one more than allowed, which is the
        // number the message gives.
        QTest::newRow("third iconId") << QStringList { target, link, QStringLiteral("iconId=1"),
            QStringLiteral("iconId=2"), QStringLiteral("iconId=3") } << QStringList()
            << QStringLiteral("Invalid arguments in CreateShortcut: 4 arguments given, 2 or 3 arguments expected in "
                "the form: %1.").arg(usage);
    }

    void settings()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, positional);
        QFETCH(QString, error);

        QTemporaryDir root;
        const QString link = root.filePath(QStringLiteral("link"));
        // The link location lies in a temporary folder made anew for each row, so it can be filled
        // in no earlier than here.
        arguments.replaceInStrings(QStringLiteral("LINK"), link);
        positional.replaceInStrings(QStringLiteral("LINK"), link);
        const auto operation = createOperation(QStringLiteral("CreateShortcut"), arguments);
        operation->backup();
        QCOMPARE(operation->performOperation(), error.isEmpty());
        QCOMPARE(operation->errorString(), error);
        if (!error.isEmpty()) {
            QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
            return;
        }
        QCOMPARE(operation->arguments(), positional);
        const auto later = KarvoTest::rebuilt(*operation);
        QCOMPARE(later->arguments(), positional);
        // A setting taken out of the arguments must not reach the saved XML. The row with
        // "IconId=1" does save that text and still passes, because contains() minds the case.
        QVERIFY(!operation->toXml().toString().contains(QLatin1String("iconId=1")));
    }

    // Missing folders are recorded deepest first and made by perform; the
    // undo of a later run removes those it made, deepest first, and stops at
    // the first that is not empty. A folder that was there before stays,
    // empty or not, and so does what was put in the folders since.
    void folders_data()
    {
        // "before" is a folder made ahead of the backup, "putSince" a file written between perform
        // and undo, and "left" the listing expected after the undo; all are relative to the
        // temporary folder.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("putSince");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("all made") << QString() << QString() << QStringList();
        // a/b is empty and goes; a holds the stray file and stays.
        QTest::newRow("a file put in the top folder") << QString() << QStringLiteral("a/stray")
                                                      << QStringList { QStringLiteral("a/"), QStringLiteral("a/stray") };
        // The deepest folder is not empty, so the undo stops there and does not get as far as a.
        QTest::newRow("a file put at the link location") << QString() << QStringLiteral("a/b/link.desktop")
            << QStringList { QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/link.desktop") };
        QTest::newRow("top folder there before") << QStringLiteral("a") << QString()
                                                 << QStringList(QStringLiteral("a/"));
    }

    void folders()
    {
        QFETCH(QString, before);
        QFETCH(QString, putSince);
        QFETCH(QStringList, left);

        QTemporaryDir root;
        if (!before.isEmpty())
            QVERIFY(QDir(root.path()).mkpath(before));
        const QString top = root.filePath(QStringLiteral("a"));
        const QString deepest = root.filePath(QStringLiteral("a/b"));
        const QString link = deepest + QStringLiteral("/link.desktop");
        const auto operation = createOperation(QStringLiteral("CreateShortcut"),
            { QStringLiteral("/bin/true"), link, QStringLiteral("iconPath=x") });
        operation->backup();
        // With nothing there before, the record is a/b and then a. If a exists already it is left
        // out, and so the undo never touches it.
        const QStringList missing = before.isEmpty() ? QStringList { deepest, top } : QStringList { deepest };
        QCOMPARE(operation->value(createdDirsKey).toStringList(), missing);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(QFileInfo(deepest).isDir());
        QVERIFY(!Karvo::entryExists(link));

        if (!putSince.isEmpty())
            QVERIFY(writeFile(root.filePath(putSince), "put since"));
        const auto later = KarvoTest::rebuilt(*operation);
        // Capturing starts after the perform and covers the undo alone. Stopping at a folder that
        // is not empty is a normal end, so the undo returns true and logs no warning.
        const KarvoTest::LogCapture log;
        QVERIFY(later->undoOperation());
        QCOMPARE(KarvoTest::tree(root.path()), left);
        if (!putSince.isEmpty())
            QCOMPARE(readFile(root.filePath(putSince)), QByteArray("put since"));
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), QStringList());
    }

    // No shortcut file is written here: whatever stands at the link
    // location stays as it is, at perform and at the undo of a later run.
    void entryAtLinkLocation_data()
    {
        QTest::addColumn<QString>("entry");

        QTest::newRow("file") << "not an INI file";
        QTest::newRow("link to a file") << "link to a file";
        QTest::newRow("link to a folder") << "link to a folder";
        QTest::newRow("dangling link") << "dangling link";
        QTest::newRow("folder") << "folder";
        // Opening a fifo to read waits for a writer, so an operation that read whatever stands at
        // the link location would hang in this row.
        QTest::newRow("fifo") << "fifo";
    }

    void entryAtLinkLocation()
    {
        QFETCH(QString, entry);

        QTemporaryDir root;
        const QString link = root.filePath(QStringLiteral("Desktop/app.desktop"));
        // The folder of the link exists before the backup, so there is none to make, and the undo
        // must leave it in place.
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(writeFile(root.filePath(QStringLiteral("folder/important.txt")), "mine"));
        // Made here so that the link points to the folder holding important.txt; anything deleted
        // through the link would be missed at the end of the test.
        if (entry == QLatin1String("link to a folder"))
            QVERIFY(QFile::link(root.filePath(QStringLiteral("folder")), link));
        else
            QVERIFY(KarvoTest::plantEntry(entry, link));
        const QString before = KarvoTest::entryState(link);
        const QStringList treeBefore = KarvoTest::tree(root.path());

        const auto operation = createOperation(QStringLiteral("CreateShortcut"), { QStringLiteral("/bin/true"), link });
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(KarvoTest::entryState(link), before);
        QCOMPARE(KarvoTest::tree(root.path()), treeBefore);

        const auto later = KarvoTest::rebuilt(*operation);
        const KarvoTest::LogCapture log;
        QVERIFY(later->undoOperation());
        QCOMPARE(KarvoTest::entryState(link), before);
        QCOMPARE(KarvoTest::tree(root.path()), treeBefore);
        QCOMPARE(readFile(root.filePath(QStringLiteral("folder/important.txt"))), QByteArray("mine"));
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), QStringList());
    }

    void linkFolderCannotBeMade()
    {
        QTemporaryDir root;
        // A regular file stands where a parent folder is needed, so creating "file/sub" fails for
        // every user, root included.
        QVERIFY(writeFile(root.filePath(QStringLiteral("file"))));
        const QString folder = root.filePath(QStringLiteral("file/sub"));
        const auto operation = createOperation(QStringLiteral("CreateShortcut"),
            { QStringLiteral("/bin/true"), folder + QStringLiteral("/link") });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        // The reason given by the system follows the colon, so just the beginning is compared.
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Cannot create directory \"%1\": ").arg(folder)),
            qPrintable(operation->errorString()));
    }

    // Backup and undo with too few arguments touch nothing.
    void tooFewArguments()
    {
        QTemporaryDir root;
        // The one argument lies in a folder that does not exist. If it were mistaken for a link
        // location, "missing" would turn up in the record or on disk.
        const QString only = root.filePath(QStringLiteral("missing/target"));
        const auto operation = createOperation(QStringLiteral("CreateShortcut"), { only });
        operation->backup();
        QVERIFY(!operation->hasValue(createdDirsKey));
        // The undo comes before any perform on purpose: with nothing recorded it has nothing to do
        // and reports success.
        QVERIFY(operation->undoOperation());
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("missing"))));
    }

    void registerFileType_data()
    {
        // The number of arguments must make no difference: each row gets the same text and
        // OperationFailed, not InvalidArguments.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList { QStringLiteral("txt") };
        QTest::newRow("many") << QStringList { QStringLiteral("txt"), QStringLiteral("/bin/true"),
            QStringLiteral("Text"), QStringLiteral("text/plain") };
    }

    void registerFileType()
    {
        QFETCH(QStringList, arguments);

        const QString text = QStringLiteral("Registering file types is only supported on Windows.");
        const auto fresh = createOperation(QStringLiteral("RegisterFileType"), arguments);
        fresh->backup();
        // Without a perform before it, the undo returns false and sets the text but leaves the
        // error code at NoError, so a caller has to look at the return value.
        QVERIFY(!fresh->undoOperation());
        QCOMPARE(fresh->error(), int(UpdateOperation::NoError));
        QCOMPARE(fresh->errorString(), text);

        const auto operation = createOperation(QStringLiteral("RegisterFileType"), arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), text);
        QVERIFY(!operation->undoOperation());
        // The code is still the one set by the failed perform; the undo does not reset it.
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
    }
};

KARVO_TEST(tst_CreateShortcutOperation)

#include "tst_createshortcutoperation.moc"
