#include "entrystate.h"
#include "fixturefiles.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// The arguments of a step of the kind that changes the file at path in
// place of its earlier content (a settings value "NEW" of key "g/k"),
// source being a file to put there.
QStringList changingArguments(const QString &kind, const QString &path, const QString &source)
{
    if (kind == QLatin1String("AppendFile"))
        return { path, QStringLiteral("appended=1\n") };
    if (kind == QLatin1String("PrependFile"))
        return { path, QStringLiteral("; prepended\n") };
    if (kind == QLatin1String("Settings") || kind == QLatin1String("GlobalConfig")
            || kind == QLatin1String("CreateDesktopEntry")) {
        return KarvoTest::configStepArguments(kind, path);
    }
    if (kind == QLatin1String("Delete"))
        return { path };
    if (kind == QLatin1String("CopyDirectory"))
        return { QFileInfo(source).path() + QLatin1Char('/'), QFileInfo(path).path() + QLatin1Char('/'),
                 QStringLiteral("forceOverwrite") };
    return { source, path };
}

// Replaces the file at path by a new one holding content, given to the
// ordinary user when othersFile; false, with the reason, when it cannot be.
bool replaceFile(const QString &path, const QByteArray &content, bool othersFile, QString *reason)
{
    const QString replacement = path + QStringLiteral(".new");
    if (!writeFile(replacement, content)) {
        *reason = QStringLiteral("Cannot write ") + replacement;
        return false;
    }
    if (othersFile && !KarvoTest::giveToOrdinaryUser(replacement, reason))
        return false;
    if (::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) != 0) {
        *reason = QStringLiteral("Cannot rename ") + replacement;
        return false;
    }
    return true;
}

} // namespace

// What the steps keep of a file's earlier content for their undo, and where
// the undo writes it back: only into the very file the step changed, and
// kept only where no one reads it who could not read the file.
class tst_EarlierContent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void undoWritesOnlyIntoTheChangedFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("replacedBy");

        for (const char *kind : { "AppendFile", "PrependFile", "Settings", "GlobalConfig", "CreateDesktopEntry" }) {
            for (const char *replacedBy : { "nothing", "the installation", "another user" })
                QTest::addRow("%s, file replaced by %s", kind, replacedBy) << kind << replacedBy;
        }
    }

    // A later run undoes a step that changed a file of the product's: its
    // earlier content comes back into that file. A file put in its place
    // since (an update of the component that made it) stays as it is, and
    // the earlier content goes, with one word only when another user put it
    // there.
    void undoWritesOnlyIntoTheChangedFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, replacedBy);

        QTemporaryDir dir;
        const QString etc = dir.filePath(QStringLiteral("etc"));
        const QString path = etc + QStringLiteral("/main.conf");
        const QByteArray earlier("[g]\nk=1.0\n");
        // The step's own value, so that a check of the key alone would not
        // tell the new file from the one written.
        const QByteArray replaced("[g]\nk=NEW\nv=2.0\n");
        QVERIFY(writeFile(path, earlier));

        const auto operation = createOperation(kind, changingArguments(kind, path, QString()));
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(readFile(path) != earlier);
        QString reason;
        if (replacedBy != QLatin1String("nothing")
                && !replaceFile(path, replaced, replacedBy == QLatin1String("another user"), &reason)) {
            QSKIP(qPrintable(reason));
        }

        if (replacedBy == QLatin1String("another user"))
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("has changed since|belongs to another user; the undo leaves it")));
        else
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(readFile(path), replacedBy == QLatin1String("nothing") ? earlier : replaced);
        if (replacedBy != QLatin1String("another user"))
            QCOMPARE(KarvoTest::tree(etc), QStringList(QStringLiteral("main.conf")));
    }

    void keptOnlyWhereOthersCannotRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("laterRun");

        QTest::newRow("AppendFile") << "AppendFile" << true;
        QTest::newRow("PrependFile") << "PrependFile" << true;
        QTest::newRow("Settings") << "Settings" << true;
        QTest::newRow("GlobalConfig") << "GlobalConfig" << true;
        QTest::newRow("CreateDesktopEntry") << "CreateDesktopEntry" << true;
        QTest::newRow("Copy") << "Copy" << false;
        QTest::newRow("Move") << "Move" << false;
        QTest::newRow("Delete") << "Delete" << false;
        QTest::newRow("CopyDirectory") << "CopyDirectory" << false;
        QTest::newRow("SimpleMoveFile") << "SimpleMoveFile" << false;
    }

    // A step on a file that only root may read: what it keeps for its undo,
    // a backup beside the file or a value it replaced, no other user reads,
    // in the folder or in the saved form that goes into the maintenance
    // tool's data file; and the undo, in this run or a later one, puts it
    // back and leaves nothing beside the file.
    void keptOnlyWhereOthersCannotRead()
    {
        QFETCH(QString, kind);
        QFETCH(bool, laterRun);

        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString etc = dir.filePath(QStringLiteral("etc"));
        const QString path = etc + QStringLiteral("/secret.ini");
        const QString source = dir.filePath(QStringLiteral("src/secret.ini"));
        const QByteArray secret("[g]\nk=root-only\n");
        QVERIFY(writeFile(path, secret));
        QVERIFY(writeFile(source, "[g]\nk=shipped\n"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);

        const auto operation = createOperation(kind, changingArguments(kind, path, source));
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(!operation->toXml().toString().contains(QLatin1String("root-only")));
        QCOMPARE(KarvoTest::runShellAs(asNobody, QStringLiteral("! grep -r -a -q -s root-only \"$0\""), { dir.path() }),
                 0);

        const auto later = laterRun ? KarvoTest::rebuilt(*operation) : nullptr;
        ZvUpdater::UpdateOperation *const undoing = laterRun ? later.get() : operation.get();
        QVERIFY2(undoing->undoOperation(), qPrintable(undoing->errorString()));
        QCOMPARE(readFile(path), secret);
        QCOMPARE(KarvoTest::tree(etc), QStringList(QStringLiteral("secret.ini")));
    }

    void valueOfAClosedInstallation_data()
    {
        QTest::addColumn<QString>("kind");

        QTest::newRow("Settings") << "Settings";
        QTest::newRow("GlobalConfig") << "GlobalConfig";
    }

    // In an installation that only its owner may reach, no other user
    // reads the maintenance tool's data file: the value replaced in a file
    // of that owner's stays with the step, and nothing is kept beside it.
    void valueOfAClosedInstallation()
    {
        QFETCH(QString, kind);

        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
        const QString path = dir.filePath(QStringLiteral("etc/secret.ini"));
        QVERIFY(writeFile(path, "[g]\nk=owner-only\n"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        const auto core = KarvoTest::createInstallerCore({ { QStringLiteral("TargetDir"), dir.path() } });

        const auto operation = createOperation(kind, changingArguments(kind, path, QString()), core.get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(operation->toXml().toString().contains(QLatin1String("owner-only")));
        QCOMPARE(KarvoTest::tree(dir.filePath(QStringLiteral("etc"))), QStringList(QStringLiteral("secret.ini")));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(path), QByteArray("[g]\nk=owner-only\n"));
    }
};

KARVO_TEST(tst_EarlierContent)
#include "tst_earliercontent.moc"
