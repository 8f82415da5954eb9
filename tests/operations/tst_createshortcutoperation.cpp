#include "fixturefiles.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <common/fileutils.h>

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using KarvoTest::createOperation;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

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
        QTest::newRow("second iconId") << QStringList { QStringLiteral("iconId=1"), target, link, QStringLiteral("iconId=2") }
                                       << QStringList { target, link, QStringLiteral("iconId=2") } << QString();
        QTest::newRow("other case") << QStringList { target, link, QStringLiteral("IconId=1") }
                                    << QStringList { target, link, QStringLiteral("IconId=1") } << QString();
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
        QVERIFY(!operation->toXml().toString().contains(QLatin1String("iconId=1")));
    }

    // Missing folders are recorded deepest first, made by perform and removed
    // by the undo of a later run, which stops at the first one that is not
    // empty. A file at the link location goes without a backup.
    void folders_data()
    {
        QTest::addColumn<bool>("strayFile");
        QTest::newRow("empty folders") << false;
        QTest::newRow("stray file") << true;
    }

    void folders()
    {
        QFETCH(bool, strayFile);

        QTemporaryDir root;
        const QString top = root.filePath(QStringLiteral("a"));
        const QString deepest = root.filePath(QStringLiteral("a/b"));
        const QString link = deepest + QStringLiteral("/link.desktop");
        const auto operation = createOperation(QStringLiteral("CreateShortcut"),
            { QStringLiteral("/bin/true"), link, QStringLiteral("iconPath=x") });
        operation->backup();
        QCOMPARE(operation->value(createdDirsKey).toStringList(), (QStringList { deepest, top }));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(QFileInfo(deepest).isDir());
        QVERIFY(!QFileInfo::exists(link));

        QVERIFY(writeFile(link, "left from before"));
        QVERIFY(operation->performOperation());
        QVERIFY(!QFileInfo::exists(link));

        QVERIFY(writeFile(link, "made meanwhile"));
        if (strayFile)
            QVERIFY(writeFile(top + QStringLiteral("/stray")));
        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY(later->undoOperation());
        QVERIFY(!QFileInfo::exists(link));
        QVERIFY(!QFileInfo::exists(deepest));
        QCOMPARE(QFileInfo::exists(top), strayFile);
        QVERIFY(QFileInfo(root.path()).isDir());
    }

    // Only a file or a link at the link location goes; a directory or a
    // FIFO there fails perform and is left alone by undo.
    void entryAtLinkLocation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");

        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("fifo") << "fifo" << false;
        QTest::newRow("link to a directory") << "link" << true;
    }

    void entryAtLinkLocation()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);

        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("folder"));
        const QString kept = folder + QStringLiteral("/important.txt");
        QVERIFY(writeFile(kept, "mine"));
        const QString link = root.filePath(QStringLiteral("Desktop"));
        if (kind == QLatin1String("directory"))
            QVERIFY(QFile::rename(folder, link));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(link).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(folder, link));
        const QStringList before = KarvoTest::tree(root.path());

        const auto operation = createOperation(QStringLiteral("CreateShortcut"), { QStringLiteral("/bin/true"), link });
        operation->backup();
        QCOMPARE(operation->performOperation(), replaced);
        if (!replaced) {
            QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
            QCOMPARE(operation->errorString(), QStringLiteral("Failed to overwrite \"%1\": "
                "The path is neither a file nor a symbolic link.").arg(link));
            QCOMPARE(KarvoTest::tree(root.path()), before);
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot delete: \"%1\"").arg(link)));
            QVERIFY(operation->undoOperation());
            QCOMPARE(KarvoTest::tree(root.path()), before);
            return;
        }
        QVERIFY(!Karvo::entryExists(link));
        QCOMPARE(KarvoTest::readFile(kept), QByteArray("mine"));
    }

    void linkFolderCannotBeMade()
    {
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath(QStringLiteral("file"))));
        const QString folder = root.filePath(QStringLiteral("file/sub"));
        const auto operation = createOperation(QStringLiteral("CreateShortcut"),
            { QStringLiteral("/bin/true"), folder + QStringLiteral("/link") });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Cannot create directory \"%1\": ").arg(folder)),
            qPrintable(operation->errorString()));
    }

    // Backup and undo with too few arguments touch nothing.
    void tooFewArguments()
    {
        QTemporaryDir root;
        const QString only = root.filePath(QStringLiteral("missing/target"));
        const auto operation = createOperation(QStringLiteral("CreateShortcut"), { only });
        operation->backup();
        QVERIFY(!operation->hasValue(createdDirsKey));
        QVERIFY(operation->undoOperation());
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("missing"))));
    }

    void registerFileType_data()
    {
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
        QVERIFY(!fresh->undoOperation());
        QCOMPARE(fresh->error(), int(UpdateOperation::NoError));
        QCOMPARE(fresh->errorString(), text);

        const auto operation = createOperation(QStringLiteral("RegisterFileType"), arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), text);
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
    }
};

KARVO_TEST(tst_CreateShortcutOperation)

#include "tst_createshortcutoperation.moc"
