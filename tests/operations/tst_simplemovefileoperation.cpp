#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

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

        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        QSignalSpy announced(dynamic_cast<QObject *>(operation.get()), SIGNAL(outputTextChanged(QString)));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(target), QByteArray("moved"));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QStringLiteral("target")));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("Moving file \"%1\" to \"%2\".").arg(source, target));

        const auto later = KarvoTest::rebuilt(*operation);
        QSignalSpy announcedUndo(dynamic_cast<QObject *>(later.get()), SIGNAL(outputTextChanged(QString)));
        QVERIFY(later->undoOperation());
        QCOMPARE(readFile(source), QByteArray("moved"));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(announcedUndo.at(0).at(0).toString(), QStringLiteral("Moving file \"%1\" to \"%2\".").arg(target, source));
    }

    // A failing move keeps what was at the target.
    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("targetIsDirectory");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        QTest::newRow("one argument") << QStringList(QStringLiteral("@Dir@/source")) << false
            << int(UpdateOperation::InvalidArguments)
            << "Invalid arguments in SimpleMoveFile: 1 arguments given, exactly 2 arguments expected.";
        QTest::newRow("empty source") << QStringList{ QString(), QStringLiteral("@Dir@/target") } << false
            << int(UpdateOperation::OperationFailed)
            << "None of the arguments can be empty: source \"\", target \"@Dir@/target\".";
        QTest::newRow("missing source") << QStringList{ QStringLiteral("@Dir@/missing"), QStringLiteral("@Dir@/target") }
            << false << int(UpdateOperation::OperationFailed)
            << "Cannot move file \"@Dir@/missing\" to \"@Dir@/target\": No such file or directory";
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
        QVERIFY(writeFile(targetIsDirectory ? target + QStringLiteral("/inside") : target, "kept"));

        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"),
            arguments.replaceInStrings(QStringLiteral("@Dir@"), dir.path()));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), text.replace(QStringLiteral("@Dir@"), dir.path()));
        // The rollback of the failed step moves nothing back either.
        for (bool undone : { false, true }) {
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

        for (bool later : { false, true }) {
            const char *when = later ? "undone later" : "rolled back";
            QTest::addRow("link to a file, %s", when) << QByteArray("g.txt") << later << false;
            QTest::addRow("dangling link, %s", when) << QByteArray("missing/none") << later << false;
            QTest::addRow("link to the source, %s", when) << QByteArray("f.txt") << later << false;
        }
        // Root does not make another user's link again as its own.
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
        if (othersLink)
            QVERIFY(::lchown(QFile::encodeName(target).constData(), 65534, 65534) == 0);

        const auto operation = createOperation(QStringLiteral("SimpleMoveFile"), { source, target });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readFile(target), QByteArray("moved"));

        const auto rebuilt = later ? KarvoTest::rebuilt(*operation) : nullptr;
        QVERIFY((later ? rebuilt.get() : operation.get())->undoOperation());
        QCOMPARE(readFile(source), QByteArray("moved"));
        if (othersLink) {
            QVERIFY(!QFileInfo(target).isSymLink());
        } else {
            QCOMPARE(QFile::encodeName(QFileInfo(target).symLinkTarget()),
                     QFile::encodeName(dir.filePath(QString::fromUtf8(linkText))));
        }
        QCOMPARE(readFile(dir.filePath(QStringLiteral("g.txt"))), QByteArray("g"));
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
        QVERIFY(QDir().rmdir(dir.filePath(QStringLiteral("tpl"))));
        QVERIFY(KarvoTest::rebuilt(*operation)->undoOperation());
        QCOMPARE(readFile(source), QByteArray("moved"));
        QVERIFY(!QFileInfo::exists(target));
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
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(other, "someone else's"));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(other, &reason))
            QSKIP(qPrintable(reason));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(target).constData()) == 0);

        const auto later = KarvoTest::rebuilt(*operation);
        const KarvoTest::LogCapture log;
        QVERIFY(later->undoOperation());
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(readFile(target), QByteArray("someone else's"));
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), QStringList(QStringLiteral(
            "The file at \"%1\" is not the one moved there and stays where it is.").arg(target)));
    }

    // The undo succeeds, touching nothing it cannot put back.
    void undoLeaves_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("sourceTaken");

        QTest::newRow("too few arguments") << QStringList(QStringLiteral("@Dir@/source")) << false;
        QTest::newRow("source taken again") << QStringList{ QStringLiteral("@Dir@/source"), QStringLiteral("@Dir@/target") }
                                            << true;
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
