/*
 * Drives the CreateDesktopEntry operation through backup, perform and undo and checks the files,
 * stored values, error texts and warnings each step leaves. For a relative entry name, backup()
 * chooses the applications folder and stores it in the operation's values, and perform and undo
 * then work from that stored folder, so backup() comes first. For an absolute path no folder is
 * chosen or stored. A later run is played by rebuilding the operation from the first one and
 * undoing on the rebuilt object. The test class shares one core without admin rights among the
 * tests that use relative names, while the folders and environment are set up anew in each test.
 */
#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"
#include "xdgenvironment.h"


#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// Holds the applications folder chosen for a relative entry name. It stays unset for an absolute
// path, for a refused name and for a wrong argument count, so its absence shows that no folder was
// chosen.
static const QString directoryKey = QStringLiteral("directory");
// Set by backup() when an entry already stood at the path. The value is the full path of the copy,
// which undo needs to put the old entry back.
static const QString backupKey = QStringLiteral("backupOfExistingDesktopEntry");
// Passed bare, this is a relative name and makes the operation choose a folder. Joined to an
// environment path it is absolute and is used as it stands.
static const QString entryName = QStringLiteral("product.desktop");

class tst_CreateDesktopEntryOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
        m_core = std::make_unique<KarvoTest::UnprivilegedCore>();
        // The folder choice tested below is that of a core without admin rights. With such rights,
        // the expectations about the user's own data folders would have no ground.
        QVERIFY(!m_core->get()->hasAdminRights());
    }

    void cleanupTestCase()
    {
        // Operations receive a plain pointer to this core. They are locals of the test functions,
        // so they are gone by the time it is released here.
        m_core.reset();
    }

    // Candidates in order: each entry of XDG_DATA_HOME, then the home
    // default. A candidate whose folder cannot be made, or that cannot hold
    // the entry, is passed over.
    void directory_data()
    {
        // Only whether this is empty counts: the test builds the real value from the environment's
        // own paths, as those are not known here. For an empty value it leaves the data home
        // alone.
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QString>("expected");

        QTest::newRow("unset") << QString() << QStringList() << QStringLiteral("home");
        QTest::newRow("first of two") << QStringLiteral("d1::d2") << QStringList() << QStringLiteral("d1");
        // With a plain file named d1, the folder d1/applications cannot be made, so the choice has
        // to move on to d2.
        QTest::newRow("folder cannot be made") << QStringLiteral("d1::d2") << QStringList { QStringLiteral("d1") }
                                               << QStringLiteral("d2");
        // Here d1/applications exists and can be used as a folder, but a folder stands where the
        // entry itself would be opened. This separates a failing open from a failing mkdir.
        QTest::newRow("entry cannot be opened") << QStringLiteral("d1::d2")
            << QStringList { QStringLiteral("d1/applications/") + entryName } << QStringLiteral("d2");
        QTest::newRow("home last") << QStringLiteral("d1::d2")
            << QStringList { QStringLiteral("d1"), QStringLiteral("d2") } << QStringLiteral("home");
    }

    void directory()
    {
        QFETCH(QString, dataHome);
        QFETCH(QStringList, blocked);
        QFETCH(QString, expected);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        if (!dataHome.isEmpty()) {
            // The doubled colon leaves an empty entry between the two folders. It must not be
            // taken as a candidate: when d1 is blocked, the next choice has to be d2.
            environment.setDataHome(environment.path(QStringLiteral("d1")) + QStringLiteral("::")
                + environment.path(QStringLiteral("d2")));
        }
        // A plain file where a folder must be made; a folder where the
        // entry must be opened.
        for (const QString &path : std::as_const(blocked)) {
            // The suffix tells the two kinds of obstacle apart: "d1" becomes a plain file, while
            // "d1/applications/product.desktop" becomes a folder, together with its parents.
            if (path.endsWith(entryName))
                QVERIFY(QDir().mkpath(environment.path(path)));
            else
                QVERIFY(writeFile(environment.path(path)));
        }

        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"),
            { entryName, QStringLiteral("Name=x") }, m_core->get());
        // The folder is chosen in this call, before anything is performed, so its value can be
        // checked right after it.
        operation->backup();
        const QString directory = expected == QLatin1String("home")
            ? environment.homeData(QStringLiteral("applications"))
            : environment.path(expected + QStringLiteral("/applications"));
        QCOMPARE(operation->value(directoryKey).toString(), directory);
        QVERIFY(!operation->hasValue(backupKey));
        // Finding out whether a candidate can hold the entry must leave no trace, or a run that
        // stops after the backup would leave an empty entry behind.
        QVERIFY2(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(),
            "the probe left a file behind");

        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(directory + QLatin1Char('/') + entryName), QByteArray("[Desktop Entry]\nName=x\n"));
        // Qt reports the rights of the current user in separate bits, 0x0700, which depend on who
        // runs the test. The mask 0x7077 drops them and keeps owner, group and others. The
        // expected flags add up to 0x7055, which is mode 755.
        QCOMPARE(QFileInfo(directory + QLatin1Char('/') + entryName).permissions() & 0x7077,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
        // Without admin rights the entry must not end up in the folder shared by all users,
        // whichever candidate was taken.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/share/applications/") + entryName));

        QVERIFY(operation->undoOperation());
        QVERIFY(!QFileInfo::exists(directory + QLatin1Char('/') + entryName));
    }

    // An ordinary user passes over a data directory of another user's in
    // which it cannot make the folder or open the entry.
    void ordinaryUser_data()
    {
        // The path that is handed to root after the other folders went to the ordinary user. An
        // empty value means that no folder is foreign.
        QTest::addColumn<QString>("foreign");
        QTest::addColumn<QString>("expected");

        QTest::newRow("folder cannot be made") << QStringLiteral("d1") << QStringLiteral("d2");
        // The ordinary user owns d1 but not the applications folder in it, so the folder is there
        // and opening the entry in it is what fails.
        QTest::newRow("entry cannot be opened") << QStringLiteral("d1/applications") << QStringLiteral("d2");
        QTest::newRow("writable") << QString() << QStringLiteral("d1");
    }

    void ordinaryUser()
    {
        QFETCH(QString, foreign);
        QFETCH(QString, expected);

        QString reason;
        // The command prefix that starts a program as the ordinary user. An empty list means this
        // cannot be done here, and the reason becomes the skip message.
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString root = environment.path(QString());
        // The child runs as another user and must be able to pass through the root folder to reach
        // home, d1 and d2 below it.
        QVERIFY(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        for (const QString &owned : { environment.home(), environment.path(QStringLiteral("d1")),
                 environment.path(QStringLiteral("d2")) }) {
            QVERIFY(QDir().mkpath(owned));
            QCOMPARE(::chown(QFile::encodeName(owned).constData(), 65534, 65534), 0);
        }
        // This has to follow the loop above. For "d1" the loop has just given the folder to 65534,
        // and this call takes it back for root. In the opposite order d1 would end up writable for
        // the child.
        if (!foreign.isEmpty()) {
            QVERIFY(QDir().mkpath(environment.path(foreign)));
            QCOMPARE(::chown(QFile::encodeName(environment.path(foreign)).constData(), 0, 0), 0);
        }

        // The variables are changed in a copy meant for the child, so this process keeps its own
        // HOME and XDG_DATA_HOME.
        QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
        childEnvironment.insert(QStringLiteral("HOME"), environment.home());
        childEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), environment.path(QStringLiteral("d1")) + QLatin1Char(':')
            + environment.path(QStringLiteral("d2")));
        QProcess probe;
        probe.setProcessEnvironment(childEnvironment);
        // The first element of the prefix is the program to start and the rest are its leading
        // arguments. The probe's path, the operation name and the operation's two arguments
        // follow.
        probe.start(asNobody.first(), asNobody.mid(1) + QStringList { QStringLiteral(TOLVANE_BINARY_DIR
            "/tests/operations/operationprobe/operationprobe"), QStringLiteral("CreateDesktopEntry"), entryName,
            QStringLiteral("Name=x") });
        QVERIFY(probe.waitForFinished(60000));
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
        const QString directory = environment.path(expected + QStringLiteral("/applications"));
        // The probe prints the folder it chose. Trimming removes the line end, so that the output
        // can be compared with the bare path.
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(), directory);
        const QFileInfo entry(directory + QLatin1Char('/') + entryName);
        QVERIFY(entry.exists());
        // The owner proves that the child wrote the entry under the other user's id, and not this
        // process.
        QCOMPARE(entry.ownerId(), uint(65534));
    }

    void content_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QByteArray>("expected");

        // The rule behind these rows: the text is written unchanged between the "[Desktop Entry]"
        // line and one added line feed.
        QTest::newRow("two lines") << QStringLiteral("Name=x\nExec=y") << QByteArray("[Desktop Entry]\nName=x\nExec=y\n");
        // The closing line feed is added even if the text already ends in one, so "Name=x\n" ends
        // in two.
        QTest::newRow("trailing line feed") << QStringLiteral("Name=x\n") << QByteArray("[Desktop Entry]\nName=x\n\n");
        QTest::newRow("carriage return") << QStringLiteral("Name=x\r\nExec=y")
                                         << QByteArray("[Desktop Entry]\nName=x\r\nExec=y\n");
        QTest::newRow("empty") << QString() << QByteArray("[Desktop Entry]\n\n");
        // Ü is encoded as c3 9c and ï as c3 af. The escape \x9c ends before the letter n, because
        // n is not a hexadecimal digit.
        QTest::newRow("utf-8") << QStringLiteral("Name=Ünï") << QByteArray("[Desktop Entry]\nName=\xc3\x9cn\xc3\xaf\n");
    }

    void content()
    {
        QFETCH(QString, lines);
        QFETCH(QByteArray, expected);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString path = environment.path(entryName);
        // An absolute path needs no folder choice, so no core is passed and no folder value may be
        // stored.
        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"), { path, lines });
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(path), expected);
        QVERIFY(!operation->hasValue(directoryKey));
    }

    // An entry already there is copied beside itself, replaced, and put back
    // by an undo in a later run, which finds it through the saved folder even
    // under another XDG_DATA_HOME.
    void replaceAndRestore_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("existing entry") << true;
        QTest::newRow("new entry") << false;
    }

    void replaceAndRestore()
    {
        QFETCH(bool, existing);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        environment.setDataHome(environment.path(QStringLiteral("d1")));
        const QString path = environment.path(QStringLiteral("d1/applications/") + entryName);
        if (existing)
            QVERIFY(writeFile(path, "user's entry"));

        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"),
            { entryName, QStringLiteral("Name=x") }, m_core->get());
        operation->backup();
        // The test gets no result from backup() itself, so a failed copy would have to show in the
        // error text.
        QCOMPARE(operation->errorString(), QString());
        const QString backup = operation->value(backupKey).toString();
        QCOMPARE(operation->hasValue(backupKey), existing);
        if (existing) {
            // The copy lies in the entry's own folder under the entry's name with ".tmp." and a
            // further part appended.
            QVERIFY(backup.startsWith(path + QStringLiteral(".tmp.")));
            QCOMPARE(readFile(backup), QByteArray("user's entry"));
        }
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nName=x\n"));

        // The data home changes between perform and undo. An undo that chose its folder anew would
        // look in d2, miss the entry in d1 and might create d2, which the last check rules out.
        environment.setDataHome(environment.path(QStringLiteral("d2")));
        const auto later = KarvoTest::rebuilt(*operation, m_core->get());
        QVERIFY(later);
        QVERIFY(later->undoOperation());
        QCOMPARE(QFileInfo::exists(path), existing);
        if (existing)
            QCOMPARE(readFile(path), QByteArray("user's entry"));
        // A restore must use up the copy. If it stayed, each replaced entry would leave a stray
        // file in the applications folder.
        QVERIFY(!QFileInfo::exists(backup));
        QVERIFY(!QFileInfo::exists(environment.path(QStringLiteral("d2"))));
    }

    // The undo of a later run removes the folders that choosing the
    // applications folder made, once empty; a folder that was there before
    // stays, and so does one that holds another entry since.
    void madeFolders_data()
    {
        // dataHome, before and putSince are paths below the environment's root, and left lists
        // what must remain there after the undo. The home folder is not listed, as the test adds
        // it to every row.
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("putSince");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("home default, all made") << QString() << QString() << QString() << QStringList();
        QTest::newRow("data home made") << QStringLiteral("d1/data") << QString() << QString() << QStringList();
        // A name of 300 characters is over the 255 bytes that common file systems allow. So d1 is
        // made, the folder below it fails and the entry goes to the home default. The undo must
        // still remove d1, although that candidate was given up.
        QTest::newRow("data home failed halfway") << QStringLiteral("d1/") + QString(300, QLatin1Char('x'))
                                                  << QString() << QString() << QStringList();
        // Only the applications folder was made by the operation here, so d1 stays. The trailing
        // slash marks a folder in the listing.
        QTest::newRow("data home there before") << QStringLiteral("d1") << QStringLiteral("d1") << QString()
                                                << QStringList(QStringLiteral("d1/"));
        QTest::newRow("applications there before") << QStringLiteral("d1") << QStringLiteral("d1/applications")
            << QString() << QStringList { QStringLiteral("d1/"), QStringLiteral("d1/applications/") };
        QTest::newRow("another entry since") << QStringLiteral("d1") << QString()
            << QStringLiteral("d1/applications/other.desktop")
            << QStringList { QStringLiteral("d1/"), QStringLiteral("d1/applications/"),
                             QStringLiteral("d1/applications/other.desktop") };
    }

    void madeFolders()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, before);
        QFETCH(QString, putSince);
        QFETCH(QStringList, left);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        if (!dataHome.isEmpty())
            environment.setDataHome(environment.path(dataHome));
        if (!before.isEmpty())
            QVERIFY(QDir().mkpath(environment.path(before)));
        const QString root = environment.path(QString());

        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"),
            { entryName, QStringLiteral("Name=x") }, m_core->get());
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // The folder is read from the operation rather than worked out from dataHome, because the
        // row with the overlong name ends up in the home default.
        const QString entry = operation->value(directoryKey).toString() + QLatin1Char('/') + entryName;
        QCOMPARE(readFile(entry), QByteArray("[Desktop Entry]\nName=x\n"));
        if (!putSince.isEmpty())
            QVERIFY(writeFile(environment.path(putSince), "put since"));

        const auto later = KarvoTest::rebuilt(*operation, m_core->get());
        // Capturing starts just before the undo, so warnings from choosing the folder do not
        // count. A folder that stays because it was there before or is not empty must cause no
        // warning.
        const KarvoTest::LogCapture log;
        QVERIFY(later->undoOperation());
        QVERIFY(!QFileInfo::exists(entry));
        left.append(QStringLiteral("home/"));
        // The comparison is by position, so the added "home/" has to be sorted in among the
        // expected paths.
        left.sort();
        QCOMPARE(KarvoTest::tree(root), left);
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), QStringList());
    }

    // The folders that choosing the applications folder makes are open to
    // everyone, whatever the umask.
    void madeFoldersOpen()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        environment.setDataHome(environment.path(QStringLiteral("d1/data")));
        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"),
            { entryName, QStringLiteral("Name=x") }, m_core->get());
        // Under umask 077 a folder requested with mode 755 would come out as 700, so the modes
        // below show whether the operation makes up for the mask.
        const mode_t mask = ::umask(077);
        operation->backup();
        // The umask belongs to the whole process. The result is kept and checked after the mask is
        // put back, because a failing QVERIFY returns at once and would leave 077 in force for
        // later tests.
        const bool performed = operation->performOperation();
        ::umask(mask);
        QVERIFY2(performed, qPrintable(operation->errorString()));

        QStringList modes;
        for (const char *folder : { "d1", "d1/data", "d1/data/applications" }) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(environment.path(QLatin1String(folder))).constData(), &status), 0);
            // The mask 07777 strips the file type and leaves the permission bits, which are
            // printed in octal, giving for example "d1/data 755".
            modes.append(QStringLiteral("%1 %2").arg(QLatin1String(folder)).arg(status.st_mode & 07777, 0, 8));
        }
        QCOMPARE(modes, (QStringList { QStringLiteral("d1 755"), QStringLiteral("d1/data 755"),
                                       QStringLiteral("d1/data/applications 755") }));
    }

    void undoWithoutBackup()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString path = environment.path(entryName);
        QVERIFY(writeFile(path, "user's entry"));
        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"), { path, QStringLiteral("A=b") });
        operation->backup();
        QVERIFY(operation->performOperation());
        const QString backup = operation->value(backupKey).toString();
        // Takes away the copy that the undo would restore from.
        QVERIFY(QFile::remove(backup));

        const KarvoTest::LogCapture log;
        // A lost copy does not make the undo fail: the written entry is still removed, and the
        // missing original is reported as a warning.
        QVERIFY(operation->undoOperation());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()),
            QStringList(QStringLiteral("Cannot restore original desktop entry at \"%1\" : Backup file \"%2\" does "
                "not exist anymore.").arg(path, backup)));
    }

    // Another user's file that took the written entry's place stays, with
    // the entry kept from before the perform beside it.
    void undoLeavesAnotherUsersEntry_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("over an entry") << true;
        QTest::newRow("new entry") << false;
    }

    void undoLeavesAnotherUsersEntry()
    {
        QFETCH(bool, existing);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString path = environment.path(entryName);
        if (existing)
            QVERIFY(writeFile(path, "root's entry"));
        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"), { path, QStringLiteral("A=b") });
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QString backup = operation->value(backupKey).toString();
        // Removing the entry first makes the next write create a new file instead of changing the
        // one that the operation wrote.
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path, "another user's"));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(path, &reason))
            QSKIP(qPrintable(reason));

        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY(later);
        const KarvoTest::LogCapture log;
        // Leaving the foreign file alone counts as a successful undo. The warning checked below is
        // the sign that something was left.
        QVERIFY(later->undoOperation());
        QCOMPARE(readFile(path), QByteArray("another user's"));
        QCOMPARE(QFileInfo(path).ownerId(), uint(65534));
        // The old entry cannot go back while its place is taken, so its copy must survive; it is
        // then the last one holding that content.
        if (existing)
            QCOMPARE(readFile(backup), QByteArray("root's entry"));
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()),
            QStringList(QStringLiteral("\"%1\" has changed since the installation wrote it; the undo leaves it as "
                "it is.").arg(path)));
    }

    // Another user's entry that the perform replaced comes back as it was:
    // the same file, with its owner, mode, content and second name.
    // Another user's entry, with a second name, is never written into or
    // replaced: the step fails naming it, and neither it nor its undo, in
    // the run or a later one, changes it.
    void leavesAnotherUsersEntry_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("rolled back") << false;
        QTest::newRow("undone later") << true;
    }

    void leavesAnotherUsersEntry()
    {
        QFETCH(bool, later);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString path = environment.path(entryName);
        const QString secondName = environment.path(QStringLiteral("second.desktop"));
        QVERIFY(writeFile(path, "another user's entry"));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(path, &reason))
            QSKIP(qPrintable(reason));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        // A hard link gives the same file a second name. Writing into the file would show under
        // both names, and replacing it would change the inode and lower the link count.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(secondName).constData()), 0);
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"), { path, QStringLiteral("A=b") });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot write desktop entry to \"%1\": Cannot change \"%1\": "
                                                          "it belongs to another user.").arg(path));
        const auto rebuilt = KarvoTest::rebuilt(*operation);
        QVERIFY(rebuilt);
        // Both rows expect the same outcome, whether the operation that failed is undone itself or
        // one rebuilt from it.
        QVERIFY((later ? rebuilt.get() : operation.get())->undoOperation());

        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        // An equal inode number shows that this is the very same file and not a copy with matching
        // content and rights.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(2));
        QCOMPARE(after.st_uid, uid_t(65534));
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(readFile(path), QByteArray("another user's entry"));
        // The complete listing also shows that no backup copy of the foreign entry was left
        // behind.
        QCOMPARE(KarvoTest::tree(environment.path(QString())),
                 QStringList({ QStringLiteral("home/"), entryName, QStringLiteral("second.desktop") }));
    }

    void absolutePathInMissingFolder()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString path = environment.path(QStringLiteral("missing/") + entryName);
        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"), { path, QStringLiteral("A=b") });
        operation->backup();
        // The folder of an absolute path is not created, unlike the applications folder for a
        // relative name. The system's own error text is passed on and nothing is made.
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot write desktop entry to \"%1\": No such file or "
                                                          "directory").arg(path));
        QVERIFY(!operation->hasValue(directoryKey));
        QVERIFY(!QFileInfo::exists(environment.path(QStringLiteral("missing"))));
    }

    // A relative name is a file name in the applications folder: one that
    // would lead elsewhere is refused, and nothing is made anywhere.
    void nameThatIsNoFileName_data()
    {
        QTest::addColumn<QString>("name");

        // From a/b/c/applications, three levels up lead to a, so this name would put the entry at
        // a/x.desktop, outside the applications folder.
        QTest::newRow("parent levels") << QStringLiteral("../../../x.desktop");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("current") << QStringLiteral(".");
        QTest::newRow("subfolder") << QStringLiteral("sub/x.desktop");
        QTest::newRow("empty") << QString();
    }

    void nameThatIsNoFileName()
    {
        QFETCH(QString, name);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        // None of these nested folders exists, so choosing a folder before checking the name would
        // show up in the final listing.
        environment.setDataHome(environment.path(QStringLiteral("a/b/c")));
        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"), { name, QStringLiteral("A=b") },
                                               m_core->get());
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation->errorString(), QStringLiteral("Invalid desktop entry name \"%1\": a relative name must "
                                                          "be a plain file name.").arg(name));
        // Nothing was written after the refusal, so the undo has nothing to do and must still
        // report success.
        QVERIFY(operation->undoOperation());
        QVERIFY(!operation->hasValue(directoryKey));
        QCOMPARE(KarvoTest::tree(environment.path(QString())), QStringList(QStringLiteral("home/")));
    }

    // Backup and undo with too few arguments touch nothing; perform refuses.
    void tooFewArguments()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const auto operation = createOperation(QStringLiteral("CreateDesktopEntry"), { entryName }, m_core->get());
        operation->backup();
        QVERIFY(operation->undoOperation());
        QVERIFY(!operation->hasValue(directoryKey));
        // No data home is set in this test, so a folder chosen despite the missing argument would
        // appear below .local in the home folder.
        QVERIFY(!QFileInfo::exists(environment.home() + QStringLiteral("/.local")));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation->errorString(), QStringLiteral("Invalid arguments in CreateDesktopEntry: 1 arguments "
            "given, exactly 2 arguments expected."));
    }

private:
    // Created in initTestCase() and owned here. Tests lend its core to the operations, which must
    // not outlive it.
    std::unique_ptr<KarvoTest::UnprivilegedCore> m_core;
};

KARVO_TEST(tst_CreateDesktopEntryOperation)

#include "tst_createdesktopentryoperation.moc"
