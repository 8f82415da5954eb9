/*
 * Tests the GlobalConfig operation, which writes one key to a settings store and can take it back.
 * Test functions create an operation from an argument list, perform it and read the result through
 * a new QSettings object. Most then undo through KarvoTest::rebuilt, so the undo works from a
 * second operation object instead of the one that performed. Tests that need the default stores,
 * or a root of their own, hold a RedirectedSettings for their whole body, because it changes
 * process-wide state. It must be constructed before the operation touches QSettings.
 */
#include "fixturefiles.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <core/packagemanagercore.h>

#include <QLibraryInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::createOperation;
using ZvUpdater::UpdateOperation;

namespace {

// Sends the user and system stores of the native and INI formats, HOME and
// the XDG configuration home into a temporary directory, and puts the
// process-wide paths back when it ends.
class RedirectedSettings
{
    Q_DISABLE_COPY(RedirectedSettings)

public:
    // Only the root directory is created here; home, user and system below it are just names. An
    // operation that writes nothing therefore leaves the root empty, which argumentCount() checks.
    RedirectedSettings()
        : m_home(qgetenv("HOME"))
        , m_configHome(qgetenv("XDG_CONFIG_HOME"))
        , m_hadConfigHome(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(m_root.filePath(QStringLiteral("home"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(userPath()));
        setPaths(userPath(), systemPath());
    }

    // The body runs before m_root is destroyed, so the process points away from the temporary
    // directory before that directory is deleted.
    ~RedirectedSettings()
    {
        qputenv("HOME", m_home);
        if (m_hadConfigHome)
            qputenv("XDG_CONFIG_HOME", m_configHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
        // The environment has to be restored before this call, because on Unix the generic
        // configuration location is derived from XDG_CONFIG_HOME and HOME. In the other order the
        // user path would be set to the temporary directory again.
        setPaths(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            QLibraryInfo::path(QLibraryInfo::SettingsPath));
    }

    QString rootPath() const { return m_root.path(); }
    QString userPath() const { return m_root.filePath(QStringLiteral("user")); }
    QString systemPath() const { return m_root.filePath(QStringLiteral("system")); }

private:
    // QSettings::setPath() affects only QSettings objects created afterwards; objects that already
    // exist keep their file.
    static void setPaths(const QString &user, const QString &system)
    {
        for (const QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat }) {
            QSettings::setPath(format, QSettings::UserScope, user);
            QSettings::setPath(format, QSettings::SystemScope, system);
        }
    }

    // Declared first, so it is ready when the constructor body builds paths from it, and it is
    // destroyed last.
    const QTemporaryDir m_root;
    const QByteArray m_home;
    const QByteArray m_configHome;
    // qgetenv() returns an empty array both for an unset variable and for an empty one. This flag
    // keeps the two apart, so that an unset variable is unset again instead of left empty.
    const bool m_hadConfigHome;
};

// The key's value in the INI file, invalid when it has none.
QVariant storedValue(const QString &file, const QString &key)
{
    // A new object on each call makes the result reflect the store after the operation or a test
    // has changed it. A missing key gives an invalid QVariant, while a key with an empty value
    // gives a valid one, and the tests depend on that difference.
    return QSettings(file, QSettings::IniFormat).value(key);
}

} // namespace

// Each test function is run once per row of its _data() partner, if it has one, and builds its own
// directory and operation, so rows do not depend on each other.
class tst_GlobalSettingsOperation : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test function, so the setup is done before any
    // createOperation() call.
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("count");

        QTest::newRow("two") << QStringList{ QStringLiteral("key"), QStringLiteral("value") } << 2;
        QTest::newRow("six") << QStringList{ QStringLiteral("SystemScope"), QStringLiteral("Org"), QStringLiteral("App"),
                                             QStringLiteral("key"), QStringLiteral("value"), QStringLiteral("extra") }
                             << 6;
        // Five arguments would be a valid number, but those from UNDOOPERATION on are left out of
        // the count. Here that leaves key and value, so the error has to report 2.
        QTest::newRow("marker does not count")
            << QStringList{ QStringLiteral("key"), QStringLiteral("value"), QStringLiteral("UNDOOPERATION"),
                            QStringLiteral("a"), QStringLiteral("b") } << 2;
    }

    void argumentCount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, count);

        const RedirectedSettings settings;
        // The count from the row is put into the full message, so the test also pins the wording
        // and the allowed range of 3 to 5.
        const QString error = QStringLiteral("Invalid arguments in GlobalConfig: %1 arguments given, 3 to 5 arguments "
                                             "expected.").arg(count);
        const auto operation = createOperation(QStringLiteral("GlobalConfig"), arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation->errorString(), error);
        // With the marker the undo has nothing to do.
        if (!arguments.contains(QStringLiteral("UNDOOPERATION"))) {
            QVERIFY(!operation->undoOperation());
            QCOMPARE(operation->errorString(), error);
        }
        // A rejected argument list must not leave a file or folder behind, neither from the
        // perform nor from the failed undo.
        QVERIFY(QDir(settings.rootPath()).isEmpty());
    }

    // Which store each form writes, relative to the redirected paths; the
    // undo of a new key removes it.
    void stores_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");

        // The temporary directory does not exist yet when the rows are built, so @Root@ stands in
        // for it until stores() replaces it.
        QTest::newRow("file") << QStringList{ QStringLiteral("@Root@/own.conf"), QStringLiteral("group/key"),
                                              QStringLiteral("value") } << QStringLiteral("own.conf");
        QTest::newRow("organization") << QStringList{ QStringLiteral("Org"), QStringLiteral("App"), QStringLiteral("key"),
                                                      QStringLiteral("value") } << QStringLiteral("user/Org/App.conf");
        QTest::newRow("system scope")
            << QStringList{ QStringLiteral("SystemScope"), QStringLiteral("Org"), QStringLiteral("App"),
                            QStringLiteral("key"), QStringLiteral("value") } << QStringLiteral("system/Org/App.conf");
        // The scope word is case-sensitive: in lower case it does not select the system store, and
        // the key goes to the user store with the same organization and application.
        QTest::newRow("system scope in lower case")
            << QStringList{ QStringLiteral("systemscope"), QStringLiteral("Org"), QStringLiteral("App"),
                            QStringLiteral("key"), QStringLiteral("value") } << QStringLiteral("user/Org/App.conf");
        QTest::newRow("user scope")
            << QStringList{ QStringLiteral("UserScope"), QStringLiteral("Org"), QStringLiteral("App"),
                            QStringLiteral("key"), QStringLiteral("value") } << QStringLiteral("user/Org/App.conf");
    }

    void stores()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);

        const RedirectedSettings settings;
        arguments.replaceInStrings(QStringLiteral("@Root@"), settings.rootPath());
        const QString path = settings.rootPath() + QLatin1Char('/') + file;
        // The key is the last argument but one in each form. For Org, App, key, value it is index
        // 4 - 2 = 2.
        const QString key = arguments.at(arguments.size() - 2);

        const auto operation = createOperation(QStringLiteral("GlobalConfig"), arguments);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(storedValue(path, key), QVariant(QStringLiteral("value")));
        // The old value is recorded even when there was none: the entry exists but holds an
        // invalid QVariant. An undo can thus tell a new key from an operation that never
        // performed.
        QVERIFY(operation->hasValue(QStringLiteral("oldvalue")));
        QVERIFY(!operation->value(QStringLiteral("oldvalue")).isValid());

        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY(later->undoOperation());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QDir(settings.userPath()).isEmpty() || !QFileInfo::exists(settings.userPath()));
    }

    // The undo of a step that made the file takes it once no key is left,
    // with the folders made for it; a file or folder that was there stays.
    void madeFileAndFolders_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("afterUndo");

        // Only a exists beforehand, so the perform has to make a/b and a/b/c. The undo removes the
        // file and those two folders and stops at a.
        QTest::newRow("two folders made") << "a" << QByteArray() << QStringList(QStringLiteral("a/"));
        QTest::newRow("folder there") << "a/b/c" << QByteArray()
            << QStringList { QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c/") };
        QTest::newRow("file there") << "a/b/c" << QByteArray("[other]\nkey=1\n")
            << QStringList { QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c/"),
                             QStringLiteral("a/b/c/store.conf") };
        // The content "later" is a marker and not file content: the file is absent before the
        // perform, and another key is added after it. That key keeps the file, and with it the
        // folders, in place.
        QTest::newRow("other key since") << "a" << QByteArray("later")
            << QStringList { QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c/"),
                             QStringLiteral("a/b/c/store.conf") };
    }

    void madeFileAndFolders()
    {
        QFETCH(QString, existing);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, afterUndo);

        const QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(existing));
        const QString path = dir.filePath(QStringLiteral("a/b/c/store.conf"));
        if (!content.isEmpty() && content != "later")
            QVERIFY(KarvoTest::writeFile(path, content));
        const auto operation = createOperation(QStringLiteral("GlobalConfig"),
            { path, QStringLiteral("key"), QStringLiteral("new") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // The temporary QSettings object is destroyed at the end of the statement, which writes
        // its change to disk before the undo looks at the file.
        if (content == "later")
            QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("other"), 1);

        QVERIFY(KarvoTest::rebuilt(*operation)->undoOperation());
        QCOMPARE(KarvoTest::tree(dir.path()), afterUndo);
        // The comparison is byte for byte, so adding and removing the key must leave the rest of
        // the earlier file exactly as it was.
        if (!content.isEmpty() && content != "later")
            QCOMPARE(KarvoTest::readFile(path), content);
    }

    // The value before the perform comes back when the key still holds what
    // the perform wrote, also in a later run.
    void undo_data()
    {
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QString>("changedTo");
        QTest::addColumn<QVariant>("afterUndo");

        // A null changedTo means that nobody touches the key between perform and undo. An invalid
        // before means that the key is absent at the start.
        QTest::newRow("no value") << QVariant() << QString() << QVariant();
        QTest::newRow("empty value") << QVariant(QString()) << QString() << QVariant(QString());
        QTest::newRow("other value") << QVariant(QStringLiteral("old")) << QString() << QVariant(QStringLiteral("old"));
        QTest::newRow("changed since") << QVariant(QStringLiteral("old")) << QStringLiteral("user's")
                                       << QVariant(QStringLiteral("user's"));
    }

    void undo()
    {
        QFETCH(QVariant, before);
        QFETCH(QString, changedTo);
        QFETCH(QVariant, afterUndo);

        const RedirectedSettings settings;
        const QString path = settings.rootPath() + QStringLiteral("/store.conf");
        if (before.isValid())
            QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("key"), before);

        const auto operation = createOperation(QStringLiteral("GlobalConfig"),
            { path, QStringLiteral("key"), QStringLiteral("new") });
        QVERIFY(operation->performOperation());
        QCOMPARE(storedValue(path, QStringLiteral("key")), QVariant(QStringLiteral("new")));
        if (!changedTo.isNull())
            QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("key"), changedTo);

        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY(later->undoOperation());
        const QVariant value = storedValue(path, QStringLiteral("key"));
        // Validity is compared separately because toString() gives an empty string for a missing
        // key as well as for an empty value.
        QCOMPARE(value.isValid(), afterUndo.isValid());
        if (afterUndo.isValid())
            QCOMPARE(value.toString(), afterUndo.toString());
    }

    // Whatever the value, the undo finds it as the store wrote it, also one
    // that the store changed in writing (a lone surrogate), and takes the
    // key back: from a file that was there, and with the file it made.
    void oddValues_data()
    {
        // Many of these texts contain characters with a meaning in the INI format, such as the
        // backslash as escape, the comma as list separator or a leading @ for encoded variants. If
        // the undo compared the raw argument with a differently stored form, it would take the key
        // for one changed by somebody else and leave it.
        QTest::addColumn<QString>("text");

        QTest::newRow("lone high surrogate") << QString(QChar(0xd800));
        QTest::newRow("lone low surrogate in text") << QStringLiteral("a") + QChar(0xdc00) + QStringLiteral("b");
        QTest::newRow("escape sequence") << QStringLiteral("\x1b[0m");
        QTest::newRow("line ends") << QStringLiteral("a\r\nb\n");
        QTest::newRow("tab") << QStringLiteral("\t");
        QTest::newRow("blanks around") << QStringLiteral("  v  ");
        QTest::newRow("quotes") << QStringLiteral("\"q\" 'r'");
        QTest::newRow("backslashes") << QStringLiteral("C:\\dir\\");
        QTest::newRow("comment signs") << QStringLiteral("a;b#c");
        QTest::newRow("section and key signs") << QStringLiteral("[g]=x");
        QTest::newRow("comma") << QStringLiteral("a,b");
        QTest::newRow("at sign") << QStringLiteral("@Variant(x)");
        QTest::newRow("percent signs") << QStringLiteral("%1 %U");
        // The bytes are UTF-8 sequences of two, three and four bytes; the last becomes a valid
        // surrogate pair in the QString, in contrast to the lone surrogates above.
        QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
        QTest::newRow("empty") << QString();
    }

    void oddValues()
    {
        QFETCH(QString, text);

        // Each pass has its own directory. With the file there beforehand, only g/k may go and
        // other has to stay; without it, the whole file has to go.
        for (const bool fileExisted : { true, false }) {
            const QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("store.conf"));
            if (fileExisted)
                QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("other"), QStringLiteral("kept"));
            const auto operation = createOperation(QStringLiteral("GlobalConfig"),
                { path, QStringLiteral("g/k"), text });
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            // Only the presence of the key is checked, not its text, since a lone surrogate may be
            // stored as something else.
            QVERIFY(storedValue(path, QStringLiteral("g/k")).isValid());

            QVERIFY(KarvoTest::rebuilt(*operation)->undoOperation());
            QCOMPARE(QFileInfo::exists(path), fileExisted);
            if (fileExisted) {
                QVERIFY(!storedValue(path, QStringLiteral("g/k")).isValid());
                QCOMPARE(storedValue(path, QStringLiteral("other")), QVariant(QStringLiteral("kept")));
            }
        }
    }

    // In a file the step made, a key changed since by the installation's own
    // later step (a file of root's, even one renamed in) is undone all the
    // same, and the file goes; another user's file in its place stays.
    void undoInMadeFile_data()
    {
        QTest::addColumn<bool>("renamedIn");
        QTest::addColumn<bool>("othersFile");

        QTest::newRow("changed in place") << false << false;
        QTest::newRow("new file renamed in") << true << false;
        QTest::newRow("another user's file renamed in") << true << true;
    }

    void undoInMadeFile()
    {
        QFETCH(bool, renamedIn);
        QFETCH(bool, othersFile);

        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("made.conf"));
        const auto operation = createOperation(QStringLiteral("GlobalConfig"),
            { path, QStringLiteral("g/k"), QStringLiteral("TEMPLATE") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // For a renamed file the change is prepared in new.conf, which then takes the place of the
        // file the step made. Otherwise the made file is edited directly.
        const QString changed = renamedIn ? dir.filePath(QStringLiteral("new.conf")) : path;
        if (renamedIn)
            QVERIFY(KarvoTest::writeFile(changed, "[g]\nk=TEMPLATE\n"));
        QSettings(changed, QSettings::IniFormat).setValue(QStringLiteral("g/k"), QStringLiteral("filled"));
        QString reason;
        // Changing the owner can fail, for example without the needed rights, and then the row is
        // skipped with the reason. It happens before the rename, so the file already has its new
        // owner when it arrives at the path.
        if (othersFile && !KarvoTest::giveToOrdinaryUser(changed, &reason))
            QSKIP(qPrintable(reason));
        // QFile::rename() does not overwrite an existing file, so the made file is removed first
        // when the direct rename fails.
        if (renamedIn)
            QVERIFY(QFile::rename(changed, path) || (QFile::remove(path) && QFile::rename(changed, path)));

        QVERIFY(KarvoTest::rebuilt(*operation)->undoOperation());
        // The value is "filled" and no longer "TEMPLATE" in all rows, yet the file stays only in
        // the row where another user owns it.
        QCOMPARE(QFileInfo::exists(path), othersFile);
        if (othersFile)
            QCOMPARE(storedValue(path, QStringLiteral("g/k")), QVariant(QStringLiteral("filled")));
    }

    // With "UNDOOPERATION" the undo runs only while a failed or canceled run
    // is rolled back.
    void undoMarker()
    {
        const RedirectedSettings settings;
        const QString path = settings.rootPath() + QStringLiteral("/store.conf");
        // Declared before the operation, which is given a plain pointer to it, so the core is
        // destroyed after the operation.
        const auto core = KarvoTest::createInstallerCore();
        const auto operation = createOperation(QStringLiteral("GlobalConfig"),
            { path, QStringLiteral("key"), QStringLiteral("new"), QStringLiteral("UNDOOPERATION"), QStringLiteral("x") },
            core.get());
        QVERIFY(operation->performOperation());

        // An undo that is held back by the marker still reports success, and the written value
        // stays. After setCanceled() the same operation object undoes for real.
        QVERIFY(operation->undoOperation());
        QCOMPARE(storedValue(path, QStringLiteral("key")), QVariant(QStringLiteral("new")));
        core->setCanceled();
        QVERIFY(operation->undoOperation());
        QVERIFY(!storedValue(path, QStringLiteral("key")).isValid());
    }

    void unwritableStore()
    {
        // No files can be created in /proc/self, not even by root, so the write fails whichever
        // user runs the tests.
        const auto operation = createOperation(QStringLiteral("GlobalConfig"),
            { QStringLiteral("/proc/self/tolvane.conf"), QStringLiteral("key"), QStringLiteral("new") });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        // Only the start of the message is compared, because the text after the colon gives the
        // cause and may vary.
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Settings are not writable. Cannot write settings "
                                                                    "file \"/proc/self/tolvane.conf\": ")),
                 qPrintable(operation->errorString()));
        // A failed perform must not record an old value, since nothing was written that an undo
        // could take back.
        QVERIFY(!operation->hasValue(QStringLiteral("oldvalue")));
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the moc output has
// to be included below, after the class definition.
KARVO_TEST(tst_GlobalSettingsOperation)

#include "tst_globalsettingsoperation.moc"
