/*
 * Checks the CreateLink operation and the Link class under it: which links get made, what is
 * refused, and what an undo removes or leaves. Tests place something at or around the link path,
 * perform the operation and compare the file system, error text and warnings. The undo runs either
 * on the performing object, as in a rollback, or on one rebuilt from it, as in a later run, and
 * the two differ in how they treat folders made for the link. Each test works in its own temporary
 * folder, and the one that uses relative paths also moves the process's current directory there
 * and back.
 */
#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <operations/link.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using KarvoTest::createOperation;

namespace {

// Puts the process's current directory back.
class CurrentDirectoryRestorer
{
public:
    // The path is taken at construction, so the object must exist before the current directory is
    // changed.
    CurrentDirectoryRestorer()
        : m_path(QDir::currentPath())
    {
    }
    // Running in the destructor puts the directory back even when a failing QVERIFY leaves the
    // test early.
    ~CurrentDirectoryRestorer() { QDir::setCurrent(m_path); }

private:
    const QString m_path;
};

// Gives the raw text stored in the link, without following it, so it also works for a link whose
// target is missing. A path that does not exist or is not a link gives an empty array.
QByteArray linkContent(const QString &path)
{
    char buffer[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink() adds no terminating zero, so the length has to come from its result; -1 stands
    // for failure.
    return size < 0 ? QByteArray() : QByteArray(buffer, size);
}

} // namespace

class tst_CreateLinkOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // What stands at the link path before: "" nothing, "file" a plain file,
    // "folder" a folder, "same" a link to the target, "elsewhere" a link to
    // another path, "another user's" such an entry of another user's. What
    // stands there stays, and a failure says what it is.
    void createLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("success");
        // Separate from success: a link that already pointed to the target counts as success, but
        // the operation did not make it, so the undo must keep it.
        QTest::addColumn<bool>("removedByUndo");
        QTest::addColumn<QString>("reason");

        const QString exists = QStringLiteral("\"link\" exists already.");
        const QString others = QStringLiteral("Cannot change \"link\": it belongs to another user.");
        QTest::newRow("target exists") << "link" << "target" << "" << true << true << QString();
        // The stored target is expected to be absolute and cleaned: "./sub/../target" becomes the
        // path of target in the temporary folder.
        QTest::newRow("relative target") << "link" << "./sub/../target" << "" << true << true << QString();
        QTest::newRow("missing target") << "link" << "missing" << "" << true << true << QString();
        QTest::newRow("missing parents") << "new/parents/link" << "target" << "" << true << true << QString();
        QTest::newRow("plain file at link") << "link" << "target" << "file" << false << false << exists;
        QTest::newRow("folder at link") << "link" << "target" << "folder" << false << false << exists;
        // The temporary folder does not exist yet when the rows are built, so "@Dir@" holds its
        // place until the test fills in the path.
        QTest::newRow("link elsewhere") << "link" << "target" << "elsewhere" << false << false
                                        << QStringLiteral("\"link\" is a link to \"@Dir@/sub\" already.");
        QTest::newRow("link to target") << "link" << "target" << "same" << true << false << QString();
        QTest::newRow("another user's file at link") << "link" << "target" << "another user's file" << false << false
                                                     << others;
        QTest::newRow("another user's link elsewhere") << "link" << "target" << "another user's elsewhere" << false
                                                       << false << others;
        // Nothing needs to change when the link already leads to the target, so the foreign owner
        // is no obstacle here.
        QTest::newRow("another user's link to target") << "link" << "target" << "another user's same" << true
                                                       << false << QString();
    }

    void createLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, before);
        QFETCH(bool, success);
        QFETCH(bool, removedByUndo);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        // Declared after the temporary folder and so destroyed before it: the process leaves the
        // folder before it is deleted.
        const CurrentDirectoryRestorer restorer;
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("target"))));
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("sub"))));
        const QString linkPath = dir.filePath(link);
        const QString absoluteTarget = QDir::cleanPath(dir.filePath(target));
        // Takes the last word, so "another user's elsewhere" gives "elsewhere" and "file" gives
        // "file". The owner is dealt with separately further down.
        const QString kind = before.section(QLatin1Char(' '), -1);
        if (kind == QLatin1String("file"))
            QVERIFY(KarvoTest::writeFile(linkPath, "kept"));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(linkPath));
        else if (kind == QLatin1String("same"))
            QVERIFY(QFile::link(absoluteTarget, linkPath));
        else if (kind == QLatin1String("elsewhere"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("sub")), linkPath));
        QString why;
        if (before.startsWith(QLatin1String("another user's")) && !KarvoTest::giveToOrdinaryUser(linkPath, &why))
            QSKIP(qPrintable(why));
        // Read after the setup and before the perform. It is empty where a file or folder stands,
        // and otherwise shows later whether an existing link was redirected.
        const QByteArray contentBefore = linkContent(linkPath);

        // The link is given relative to the current directory, like the target.
        const auto operation = createOperation(QStringLiteral("CreateLink"), { link, target });
        QCOMPARE(operation->performOperation(), success);
        if (success) {
            QCOMPARE(linkContent(linkPath), QFile::encodeName(absoluteTarget));
        } else {
            QCOMPARE(operation->error(), int(ZvUpdater::UpdateOperation::OperationFailed));
            // The message repeats the link and target as they were passed in, relative, and not
            // the absolute paths used for the checks.
            QCOMPARE(operation->errorString(), QStringLiteral("Cannot create link from \"%1\" to \"%2\". %3")
                .arg(link, target, QString(reason).replace(QStringLiteral("@Dir@"), dir.path())));
        }

        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY(later);
        QVERIFY(later->undoOperation());
        // exists() follows a link and is false when the target is missing, so the "missing target"
        // row needs isSymLink() as well.
        QCOMPARE(QFileInfo(linkPath).isSymLink() || QFileInfo::exists(linkPath), !removedByUndo);
        if (!removedByUndo) {
            QCOMPARE(linkContent(linkPath), contentBefore);
            if (kind == QLatin1String("file"))
                QCOMPARE(KarvoTest::readFile(linkPath), QByteArray("kept"));
        }
        // The link's folder must outlast an undo from a later run, including new/parents, which
        // the perform had to make.
        QVERIFY(QFileInfo(QFileInfo(linkPath).absolutePath()).isDir());
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("target"))));
    }

    // Undo leaves whatever is not the link it made.
    void undoLeaves_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("linkRemoved");

        QTest::newRow("too few arguments") << QStringList{ QStringLiteral("@Dir@/link") } << QVariantMap() << false;
        // The stored value false says that the operation found the link there already, so the undo
        // must not take it away.
        QTest::newRow("not created here") << QStringList{ QStringLiteral("@Dir@/link"), QStringLiteral("@Dir@/target") }
                                          << QVariantMap{ { QStringLiteral("linkcreated"), false } } << false;
        // With no stored value the link counts as made by the operation and is removed.
        QTest::newRow("stored without the flag")
            << QStringList{ QStringLiteral("@Dir@/link"), QStringLiteral("@Dir@/target") } << QVariantMap() << true;
    }

    void undoLeaves()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        QFETCH(bool, linkRemoved);

        QTemporaryDir dir;
        const QString linkPath = dir.filePath(QStringLiteral("link"));
        // The link is made directly and no perform takes place, so the undo has just the arguments
        // and the stored values to go by.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), linkPath));

        const auto operation = createOperation(QStringLiteral("CreateLink"),
            arguments.replaceInStrings(QStringLiteral("@Dir@"), dir.path()));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            operation->setValue(it.key(), it.value());
        QVERIFY(operation->undoOperation());
        QCOMPARE(QFileInfo(linkPath).isSymLink(), !linkRemoved);
    }

    // What another user put in the link's place, a file or another link,
    // stays; what a later step of the installation put there (sed -i writes
    // a file in a link's place) goes with the link. A folder stays.
    void undoAfterLinkReplaced_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("othersEntry");
        QTest::addColumn<bool>("removed");

        QTest::newRow("by another user's file") << "file" << true << false;
        QTest::newRow("by another user's link") << "link" << true << false;
        QTest::newRow("by root's file") << "file" << false << true;
        QTest::newRow("by root's link") << "link" << false << true;
        QTest::newRow("by root's folder") << "folder" << false << false;
    }

    void undoAfterLinkReplaced()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, othersEntry);
        QFETCH(bool, removed);

        QTemporaryDir dir;
        const QString linkPath = dir.filePath(QStringLiteral("link"));
        // The replacement is built beside the link and gets its owner there, then is moved into
        // place. A rename keeps the owner and the kind of entry.
        const QString other = dir.filePath(QStringLiteral("other"));
        const auto operation = createOperation(QStringLiteral("CreateLink"),
            { linkPath, dir.filePath(QStringLiteral("target")) });
        QVERIFY(operation->performOperation());
        QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("user's")), "user's"));
        // The relative target is looked up in the folder holding the link. That folder stays the
        // same across the rename, so the link still leads to the file "user's".
        if (replacement == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("user's"), other));
        else if (replacement == QLatin1String("file"))
            QVERIFY(KarvoTest::writeFile(other, "user's"));
        else
            QVERIFY(QDir().mkpath(other));
        QString reason;
        if (othersEntry && !KarvoTest::giveToOrdinaryUser(other, &reason))
            QSKIP(qPrintable(reason));
        // The link has to go first, since a folder cannot be renamed onto something that is not a
        // folder.
        QVERIFY(QFile::remove(linkPath));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(linkPath).constData()) == 0);
        const KarvoTest::LogCapture log;
        QVERIFY(KarvoTest::rebuilt(*operation)->undoOperation());
        QCOMPARE(QFileInfo(linkPath).isSymLink() || QFileInfo::exists(linkPath), !removed);
        if (!removed && replacement != QLatin1String("folder")) {
            // Reading goes through a link, so the file and the link to "user's" give the same
            // content. The next check tells the two apart.
            QCOMPARE(KarvoTest::readFile(linkPath), QByteArray("user's"));
            QCOMPARE(QFileInfo(linkPath).isSymLink(), replacement == QLatin1String("link"));
        }
        // A warning is expected just for what belongs to the other user. The folder of the same
        // owner stays without one.
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()),
                 othersEntry ? QStringList(QStringLiteral("\"%1\" is not the link made there and stays.").arg(linkPath))
                             : QStringList());
    }

    // The folders made for the link go when the run that made it rolls
    // back; a later run's undo keeps them. A folder that was there stays.
    void madeFolders_data()
    {
        QTest::addColumn<bool>("rolledBack");

        QTest::newRow("rolled back") << true;
        QTest::newRow("undone later") << false;
    }

    void madeFolders()
    {
        QFETCH(bool, rolledBack);

        QTemporaryDir dir;
        // This folder is there before the perform, so it must stay in both rows, while new and
        // parents below it are made for the link.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("kept"))));
        const QString linkPath = dir.filePath(QStringLiteral("kept/new/parents/link"));
        const auto operation = createOperation(QStringLiteral("CreateLink"),
            { linkPath, dir.filePath(QStringLiteral("target")) });
        QVERIFY(operation->performOperation());

        const auto later = rolledBack ? nullptr : KarvoTest::rebuilt(*operation);
        // The performing object removes the folders it made, whereas the rebuilt one removes the
        // link and leaves them.
        QVERIFY((rolledBack ? operation.get() : later.get())->undoOperation());
        QVERIFY(!QFileInfo(linkPath).isSymLink());
        QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("kept/new/parents"))), !rolledBack);
        QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("kept/new"))), !rolledBack);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("kept"))).isDir());
    }

    void wrongArgumentCount()
    {
        const auto operation = createOperation(QStringLiteral("CreateLink"), { QStringLiteral("/tmp/x") });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(ZvUpdater::UpdateOperation::InvalidArguments));
        QCOMPARE(operation->errorString(),
            QStringLiteral("Invalid arguments in CreateLink: 1 arguments given, exactly 2 arguments expected."));
    }

    void linkValue()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString linkPath = dir.filePath(QStringLiteral("a/b/link"));

        // Neither a nor a/b exists yet, so create() has to make the parent folders as well.
        Link link = Link::create(linkPath, target);
        QVERIFY(link.exists());
        QCOMPARE(link.targetPath(), target);
        QVERIFY(!link.targetExists());
        // A link counts as valid when both it and its target exist. Here the link is there but the
        // target is not.
        QVERIFY(!link.isValid());
        QVERIFY(KarvoTest::writeFile(target));
        // The same object now gives a different answer, so the target is looked up at each call
        // and not remembered from create().
        QVERIFY(link.targetExists());
        QVERIFY(link.isValid());

        {
            const KarvoTest::LogCapture log;
            // exists() is true here because the earlier link still stands at this path, not
            // because a new one was made. The failure shows in the warning, and the target checked
            // afterwards is the old one.
            QVERIFY(Link::create(linkPath, dir.filePath(QStringLiteral("other"))).exists());
            QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()),
                QStringList(QStringLiteral("Cannot create a symlink from \"%1\" to \"%2\" : -1")
                                .arg(linkPath, dir.filePath(QStringLiteral("other")))));
        }
        QCOMPARE(link.targetPath(), target);

        QVERIFY(link.remove());
        QVERIFY(!link.exists());
        // A second removal finds no link and reports false, so the result tells whether something
        // was really removed.
        QVERIFY(!link.remove());
        QVERIFY(QFileInfo::exists(target));
    }
};

KARVO_TEST(tst_CreateLinkOperation)

#include "tst_createlinkoperation.moc"
