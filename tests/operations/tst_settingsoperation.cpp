/*
 * Drives the Settings operation, which edits one key of an INI file, through perform and undo and
 * compares the file's exact bytes after either. A step is written as a short text such as "set=v",
 * which stepArguments() turns into the operation's arguments. In several tests the undo runs on
 * the operation that KarvoTest::rebuilt() returns, so whatever it needs must travel with the step.
 * Two tests run GlobalConfig beside Settings, with its own form of arguments, and expect the same
 * results from both.
 */
#include "fixturefiles.h"
#include "immutablefolder.h"
#include "logcapture.h"
#include "ordinaryuser.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <core/packagemanagercore.h>

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using ZvUpdater::UpdateOperation;

// The arguments of one step: "method" or "method=value", on key "k".
static QStringList stepArguments(const QString &path, const QString &step, const QString &key = QStringLiteral("k"))
{
    // section() with 0, 0 takes the text before the first "=", or the whole text when there is
    // none: "add_array_value=a" gives "method=add_array_value", and "remove" gives
    // "method=remove".
    QStringList arguments{ QStringLiteral("path=") + path, QStringLiteral("method=") + step.section(QLatin1Char('='), 0, 0),
                           QStringLiteral("key=") + key };
    // Everything after the first "=" belongs to the value, so "set=a=b" would give "value=a=b". A
    // step without "=" gets no value argument at all.
    if (step.contains(QLatin1Char('=')))
        arguments.append(QStringLiteral("value=") + step.section(QLatin1Char('='), 1));
    return arguments;
}

// The file's content, or "(none)" when there is no file.
static QByteArray contentOrNone(const QString &path)
{
    // The existence check comes first because an undo may leave an empty file behind, whose
    // content "" must not pass for a file that is gone.
    return QFileInfo::exists(path) ? readFile(path) : QByteArrayLiteral("(none)");
}

// The class has no members to share: a test that writes builds its own temporary folder, file and
// operations, so the tests do not depend on their order.
class tst_SettingsOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // An empty error marks arguments that must be accepted. Elsewhere "%1" stays open, as the
    // arguments it quotes hold a temporary path that is known once the test runs.
    void checkArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");

        const QString unsupported = QStringLiteral("Current method argument calling \"Settings\" with arguments \"%1\" "
            "is not supported. Please use set, remove, add_array_value, or remove_array_value.");
        QTest::newRow("set without value")
            << QStringList{ QStringLiteral("path=@File@"), QStringLiteral("method=set"), QStringLiteral("key=k") }
            << QStringLiteral("Missing argument(s) \"value\" calling Settings with arguments \"%1\".");
        QTest::newRow("empty value")
            << QStringList{ QStringLiteral("path=@File@"), QStringLiteral("method=add_array_value"),
                            QStringLiteral("key=k"), QStringLiteral("value=") }
            << QStringLiteral("Missing argument(s) \"value\" calling Settings with arguments \"%1\".");
        QTest::newRow("path and key missing")
            << QStringList{ QStringLiteral("method=set"), QStringLiteral("value=v") }
            << QStringLiteral("Missing argument(s) \"path; key\" calling Settings with arguments \"%1\".");
        QTest::newRow("nothing") << QStringList{ QStringLiteral("other") }
            << QStringLiteral("Missing argument(s) \"path; method; key; value\" calling Settings with arguments \"%1\".");
        QTest::newRow("method in capitals")
            << QStringList{ QStringLiteral("path=@File@"), QStringLiteral("method=Set"), QStringLiteral("key=k"),
                            QStringLiteral("value=v") } << unsupported;
        QTest::newRow("unknown method")
            << QStringList{ QStringLiteral("path=@File@"), QStringLiteral("method=append"), QStringLiteral("key=k"),
                            QStringLiteral("value=v") } << unsupported;
        QTest::newRow("remove without value")
            << QStringList{ QStringLiteral("path=@File@"), QStringLiteral("method=remove"), QStringLiteral("key=k") }
            << QString();
    }

    // Perform and undo check alike; a refused step leaves no file.
    void checkArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        arguments.replaceInStrings(QStringLiteral("@File@"), file);
        // The accepted row has an empty text without "%1", on which QString::arg() would print a
        // warning.
        if (!error.isEmpty())
            error = error.arg(arguments.join(QLatin1String("; ")));

        const auto operation = createOperation(QStringLiteral("Settings"), arguments);
        QCOMPARE(operation->performOperation(), error.isEmpty());
        QCOMPARE(operation->undoOperation(), error.isEmpty());
        if (!error.isEmpty()) {
            // Both are read after the undo, so the undo has to leave the code and text that the
            // arguments call for.
            QCOMPARE(operation->error(), int(UpdateOperation::InvalidArguments));
            QCOMPARE(operation->errorString(), error);
            QVERIFY(!QFileInfo::exists(file));
        }
    }

    void firstKeyWins()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        const auto operation = createOperation(QStringLiteral("Settings"),
            stepArguments(file, QStringLiteral("set=v")) << QStringLiteral("key=second"));
        const KarvoTest::LogCapture log;
        QVERIFY(operation->performOperation());
        QCOMPARE(readFile(file), QByteArray("[General]\nk=v\n"));
        const QStringList warnings = log.texts(QtWarningMsg, KarvoTest::installLogCategory());
        // Without this check the loop would pass on an empty list. How many warnings there are is
        // left open.
        QVERIFY(!warnings.isEmpty());
        for (const QString &warning : warnings)
            QVERIFY2(warning.startsWith(QLatin1String("There are multiple keys in the arguments")), qPrintable(warning));
    }

    // Steps on key "k", performed in order and undone in reverse, with the
    // file after each; "(none)" when there is no file. An emptied list counts
    // as no key. The undo puts back the value a step replaced, and keeps a
    // file that was there before the step: the file goes with the undo of
    // the step that made it.
    void steps_data()
    {
        // An empty initial content means that no file is written beforehand, not that an empty one
        // is. afterPerform follows the order of the steps; afterUndo starts with the file once the
        // last step is undone. Both need as many entries as there are steps, because steps() reads
        // them by the same index.
        QTest::addColumn<QByteArray>("initial");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArrayList>("afterPerform");
        QTest::addColumn<QByteArrayList>("afterUndo");

        QTest::newRow("set") << QByteArray() << QStringList{ QStringLiteral("set=v") }
                             << QByteArrayList{ "[General]\nk=v\n" } << QByteArrayList{ "(none)" };
        QTest::newRow("set over a value")
            << QByteArray("[General]\nk=old\nother=1\n") << QStringList{ QStringLiteral("set=v") }
            << QByteArrayList{ "[General]\nk=v\nother=1\n" } << QByteArrayList{ "[General]\nk=old\nother=1\n" };
        QTest::newRow("set over the only value")
            << QByteArray("[General]\nk=old\n") << QStringList{ QStringLiteral("set=v") }
            << QByteArrayList{ "[General]\nk=v\n" } << QByteArrayList{ "[General]\nk=old\n" };
        QTest::newRow("set twice over a list")
            << QByteArray("[General]\nk=a, b\n") << QStringList{ QStringLiteral("set=v"), QStringLiteral("set=w") }
            << QByteArrayList{ "[General]\nk=v\n", "[General]\nk=w\n" }
            << QByteArrayList{ "[General]\nk=v\n", "[General]\nk=a, b\n" };
        // QSettings does not carry comments over when it writes, so the user's line is gone after
        // the perform. The undo removes "k" and leaves an empty file rather than none, because the
        // file was there before the step.
        QTest::newRow("set in a file without keys")
            << QByteArray("; the user's\n") << QStringList{ QStringLiteral("set=v") }
            << QByteArrayList{ "[General]\nk=v\n" } << QByteArrayList{ "" };
        // A removed key does not come back: the file is the same after the undo as after the
        // perform.
        QTest::newRow("remove") << QByteArray("[General]\nk=old\nother=1\n") << QStringList{ QStringLiteral("remove") }
                                << QByteArrayList{ "[General]\nother=1\n" } << QByteArrayList{ "[General]\nother=1\n" };
        // Undoing the removal changes nothing and leaves "b". Undoing the addition of "b" empties
        // the list, which drops the key but leaves an empty file, since that step found the file
        // in place. Undoing the addition of "a" finds no value to take out and removes the file,
        // which that step had made.
        QTest::newRow("add, add, remove")
            << QByteArray()
            << QStringList{ QStringLiteral("add_array_value=a"), QStringLiteral("add_array_value=b"),
                            QStringLiteral("remove_array_value=a") }
            << QByteArrayList{ "[General]\nk=a\n", "[General]\nk=a, b\n", "[General]\nk=b\n" }
            << QByteArrayList{ "[General]\nk=b\n", "", "(none)" };
        // The undo looks for an equal value from the front, not for the element its step appended:
        // from "a, b, a" it takes the first "a" and leaves "b, a". The two undos after it take "b"
        // and then the last "a", and with that the file.
        QTest::newRow("undo removes the first equal value")
            << QByteArray()
            << QStringList{ QStringLiteral("add_array_value=a"), QStringLiteral("add_array_value=b"),
                            QStringLiteral("add_array_value=a") }
            << QByteArrayList{ "[General]\nk=a\n", "[General]\nk=a, b\n", "[General]\nk=a, b, a\n" }
            << QByteArrayList{ "[General]\nk=b, a\n", "[General]\nk=a\n", "(none)" };
        // The addition turns the text "x" into a list of two. Its undo leaves a list of one, which
        // QSettings writes like plain text, so the undo of the set still finds its key and removes
        // it with the file.
        QTest::newRow("set, then add")
            << QByteArray() << QStringList{ QStringLiteral("set=x"), QStringLiteral("add_array_value=y") }
            << QByteArrayList{ "[General]\nk=x\n", "[General]\nk=x, y\n" }
            << QByteArrayList{ "[General]\nk=x\n", "(none)" };
        // QSettings writes an empty list as "@Invalid()". The key stays in the file until the
        // addition is undone, when the emptied list counts as no key and the file goes.
        QTest::newRow("removing the only element keeps the key")
            << QByteArray() << QStringList{ QStringLiteral("add_array_value=a"), QStringLiteral("remove_array_value=a") }
            << QByteArrayList{ "[General]\nk=a\n", "[General]\nk=@Invalid()\n" }
            << QByteArrayList{ "[General]\nk=@Invalid()\n", "(none)" };
        QTest::newRow("remove an element of a missing key")
            << QByteArray("[General]\nother=1\n") << QStringList{ QStringLiteral("remove_array_value=a") }
            << QByteArrayList{ "[General]\nother=1\n" } << QByteArrayList{ "[General]\nother=1\n" };
        // A rectangle is neither text nor a list, so the addition starts a new list in its place.
        // The step has then replaced a value, and its undo puts the rectangle back instead of
        // taking out an element.
        QTest::newRow("add to a value of another kind")
            << QByteArray("[General]\nk=@Rect(1 2 3 4)\n") << QStringList{ QStringLiteral("add_array_value=a") }
            << QByteArrayList{ "[General]\nk=a\n" } << QByteArrayList{ "[General]\nk=@Rect(1 2 3 4)\n" };
    }

    void steps()
    {
        QFETCH(QByteArray, initial);
        QFETCH(QStringList, steps);
        QFETCH(QByteArrayList, afterPerform);
        QFETCH(QByteArrayList, afterUndo);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        if (!initial.isEmpty())
            QVERIFY(KarvoTest::writeFile(file, initial));

        std::vector<std::unique_ptr<UpdateOperation>> performed;
        for (int i = 0; i < steps.size(); ++i) {
            auto operation = createOperation(QStringLiteral("Settings"), stepArguments(file, steps.at(i)));
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QCOMPARE(contentOrNone(file), afterPerform.at(i));
            // The undo gets a rebuilt operation, not the one that performed. It is rebuilt right
            // after its own step, before later steps change the file again.
            performed.push_back(KarvoTest::rebuilt(*operation));
        }
        for (int i = 0; i < steps.size(); ++i) {
            UpdateOperation *operation = performed.at(steps.size() - 1 - i).get();
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
            QCOMPARE(contentOrNone(file), afterUndo.at(i));
        }
        QVERIFY(QFileInfo(dir.path()).isDir());
    }

    // An operation saved by an earlier version, without the replaced value
    // and the file's state, undoes as it did: it removes the key, and the
    // file once no key is left.
    void storedByAnEarlierVersion()
    {
        QTemporaryDir dir;
        // A file every user may read keeps the replaced value with the step.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(KarvoTest::writeFile(file, "[General]\nk=old\n"));
        const auto operation = createOperation(QStringLiteral("Settings"), stepArguments(file, QStringLiteral("set=v")));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Makes sure that the two entries are there under these names; otherwise clearing them
        // would do nothing and the undo below would prove nothing about a step stored without
        // them.
        QCOMPARE(operation->value(QStringLiteral("oldvalue")), QVariant(QStringLiteral("old")));
        QCOMPARE(operation->value(QStringLiteral("fileexisted")), QVariant(true));
        operation->clearValue(QStringLiteral("oldvalue"));
        operation->clearValue(QStringLiteral("fileexisted"));

        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        // Without the entries the undo takes out "k" and, as no other key is left, the file too.
        // With them the row "set over the only value" gets "k=old" back.
        QVERIFY(!QFileInfo::exists(file));
    }

    // Another user's settings file is never written into: the step fails
    // naming it, and neither it nor its undo changes the file.
    void anotherUsersFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Settings") << QStringLiteral("Settings");
        QTest::newRow("GlobalConfig") << QStringLiteral("GlobalConfig");
    }

    void anotherUsersFile()
    {
        QFETCH(QString, name);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(KarvoTest::writeFile(file, "[General]\nk=old\n"));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(file, &reason))
            QSKIP(qPrintable(reason));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        // lstat() reads the entry itself, and the mask 07777 drops the file type from the mode. A
        // missing file gives an empty string, which cannot match.
        const auto ownerAndMode = [&file] {
            struct stat status {};
            return ::lstat(QFile::encodeName(file).constData(), &status) == 0
                ? QStringLiteral("%1:%2 %3").arg(status.st_uid).arg(status.st_gid).arg(status.st_mode & 07777, 0, 8)
                : QString();
        };

        const auto operation = createOperation(name, name == QLatin1String("Settings")
            ? stepArguments(file, QStringLiteral("set=v"))
            : QStringList{ file, QStringLiteral("k"), QStringLiteral("v") });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot write settings file \"%1\": Cannot change \"%1\": "
                                                          "it belongs to another user.").arg(file));
        QCOMPARE(readFile(file), QByteArray("[General]\nk=old\n"));
        QCOMPARE(ownerAndMode(), QStringLiteral("65534:65534 640"));
        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(readFile(file), QByteArray("[General]\nk=old\n"));
        QCOMPARE(ownerAndMode(), QStringLiteral("65534:65534 640"));
    }

    void undoThatCannotWrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("madeFile"); // else the step replaced a value in a file there before

        // The flag decides what gets locked. A value is put back by writing the file, so there the
        // file is made immutable; a file the step made is removed, which its folder must allow, so
        // there it is the folder.
        for (const char *name : { "Settings", "GlobalConfig" }) {
            QTest::addRow("%s, the file immutable", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, the folder of the file it made immutable", name) << QString::fromLatin1(name) << true;
        }
    }

    // An undo that cannot write the file, or remove the file it made once
    // that holds no key, fails naming it and keeps all it needs: once the
    // file can be changed, the undo puts the earlier value back, or takes
    // the file.
    void undoThatCannotWrite()
    {
        QFETCH(QString, name);
        QFETCH(bool, madeFile);

        const KarvoTest::ImmutableFolder folder(QDir::tempPath());
        if (!folder.isValid())
            QSKIP(qPrintable(folder.failure()));
        const QString file = folder.path() + QStringLiteral("/settings.ini");
        if (!madeFile)
            QVERIFY(KarvoTest::writeFile(file, "[General]\nk=old\n"));
        const auto operation = createOperation(name, name == QLatin1String("Settings")
            ? stepArguments(file, QStringLiteral("set=v"))
            : QStringList{ file, QStringLiteral("k"), QStringLiteral("v") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const auto later = KarvoTest::rebuilt(*operation);

        const QString locked = madeFile ? folder.path() : file;
        QVERIFY(KarvoTest::setImmutableFlag(locked, true));
        // QVERIFY and QCOMPARE return from the function on failure, so the guard clears the flag
        // on every way out. It is declared after folder and so runs before that is destroyed.
        const auto unlock = qScopeGuard([&locked] { KarvoTest::setImmutableFlag(locked, false); });
        QVERIFY(!later->undoOperation());
        QCOMPARE(later->error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(later->errorString().startsWith(QStringLiteral("Cannot undo the change of \"%1\": ").arg(file)),
                 qPrintable(later->errorString()));
        QVERIFY(QFileInfo::exists(file));

        QVERIFY(KarvoTest::setImmutableFlag(locked, false));
        // Rebuilt from the operation whose undo just failed, not from the one that performed, so a
        // failed undo that dropped its stored values would show here.
        const auto again = KarvoTest::rebuilt(*later);
        QVERIFY2(again->undoOperation(), qPrintable(again->errorString()));
        QCOMPARE(contentOrNone(file), madeFile ? QByteArray("(none)") : QByteArray("[General]\nk=old\n"));
    }

    // The undo of an addition leaves a key that now holds neither text nor
    // a list.
    void undoAddLeavesOtherKinds()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        const auto operation = createOperation(QStringLiteral("Settings"),
            stepArguments(file, QStringLiteral("add_array_value=a")));
        QVERIFY(operation->performOperation());
        // The key changes its kind between perform and undo. Unlike in the row "add to a value of
        // another kind", the step did not replace this rectangle, so it has nothing to put back
        // and no element to take out.
        QVERIFY(KarvoTest::writeFile(file, "[General]\nk=@Rect(1 2 3 4)\n"));
        QVERIFY(operation->undoOperation());
        QCOMPARE(readFile(file), QByteArray("[General]\nk=@Rect(1 2 3 4)\n"));
    }

    // An undo that empties the file also takes the directories perform made.
    void createdDirectories_data()
    {
        // remaining is the deepest folder that must outlive the undo, and warnings the number of
        // warnings the undo may log, none in these rows. otherFile is put in place between perform
        // and undo; empty means there is none.
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("otherFile");
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<int>("warnings");

        QTest::newRow("made two levels") << "a" << "a/b/c/settings.ini" << "" << "a" << 0;
        QTest::newRow("existed") << "a/b" << "a/b/settings.ini" << "" << "a/b" << 0;
        // The step made "a" and "b", but the user's file keeps "b" from being removed, and so "a"
        // as well. Leaving them is no cause for a warning.
        QTest::newRow("other file in made directory") << "" << "a/b/settings.ini" << "a/b/user.txt" << "a/b" << 0;
    }

    void createdDirectories()
    {
        QFETCH(QString, existing);
        QFETCH(QString, filePath);
        QFETCH(QString, otherFile);
        QFETCH(QString, remaining);
        QFETCH(int, warnings);

        QTemporaryDir dir;
        if (!existing.isEmpty())
            QVERIFY(QDir(dir.path()).mkpath(existing));
        const QString file = dir.filePath(filePath);
        const auto operation = createOperation(QStringLiteral("Settings"), stepArguments(file, QStringLiteral("set=v")));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        if (!otherFile.isEmpty())
            QVERIFY(KarvoTest::writeFile(dir.filePath(otherFile)));

        const auto later = KarvoTest::rebuilt(*operation);
        const KarvoTest::LogCapture log;
        QVERIFY(later->undoOperation());
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()).size(), warnings);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFileInfo(dir.filePath(remaining)).isDir());
        // An empty folder here proves that the levels made below it are gone: in the first row "a"
        // must no longer hold "b". With another file the folder must still hold it.
        QCOMPARE(QDir(dir.filePath(remaining)).isEmpty(), otherFile.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");

        // /proc/self exists but takes no new files, not even from root, so the failure does not
        // depend on who runs the tests. The text ends at the colon, since the test compares the
        // beginning alone.
        QTest::newRow("unwritable file") << "/proc/self/tolvane-settings.ini"
                                         << "Cannot write settings file \"/proc/self/tolvane-settings.ini\": ";
        QTest::newRow("directory not made") << "/proc/self/sub/settings.ini"
                                            << "Cannot create directory \"/proc/self/sub\": No such file or directory";
    }

    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);

        const auto operation = createOperation(QStringLiteral("Settings"), stepArguments(path, QStringLiteral("set=v")));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(operation->errorString().startsWith(error), qPrintable(operation->errorString()));
    }

    // The arguments keep their placeholders: the undo works on the file the
    // variables name then, also after an "_OLD" move, and runs despite
    // "UNDOOPERATION".
    void placeholders()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first"));
        const QString second = dir.filePath(QStringLiteral("second"));
        QVERIFY(QDir().mkpath(second));
        const auto core = KarvoTest::createInstallerCore(QHash<QString, QString>{ { QStringLiteral("ConfDir"), first } });

        const QStringList arguments{ QStringLiteral("path=@ConfDir@/settings.ini"), QStringLiteral("method=set"),
                                     QStringLiteral("key=k"), QStringLiteral("value=@ConfDir@"),
                                     QStringLiteral("UNDOOPERATION") };
        const auto operation = createOperation(QStringLiteral("Settings"), arguments, core.get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(first + QStringLiteral("/settings.ini")), QStringLiteral("[General]\nk=%1\n").arg(first).toUtf8());
        // The file holds the resolved path as its value, while arguments() still returns the
        // placeholders; that is what lets the undo look up ConfDir anew.
        QCOMPARE(operation->arguments(), arguments);

        // The test moves the file and then points ConfDir at its new folder. At the undo the value
        // resolves to second while the file still says first, and the key goes all the same.
        QVERIFY(QFile::rename(first + QStringLiteral("/settings.ini"), second + QStringLiteral("/settings.ini")));
        core->setValue(QStringLiteral("ConfDir"), second);
        QVERIFY(operation->undoOperation());
        QVERIFY(!QFileInfo::exists(second + QStringLiteral("/settings.ini")));
        QVERIFY(QFileInfo(second).isDir());

        // The path is now written out without a variable. When a variable "Conf_OLD" holds that
        // path and "Conf" another, the undo follows from the old path to the new one and removes
        // new.ini.
        const QString oldFile = dir.filePath(QStringLiteral("old.ini"));
        const QString newFile = dir.filePath(QStringLiteral("new.ini"));
        const auto moved = createOperation(QStringLiteral("Settings"), stepArguments(oldFile, QStringLiteral("set=v")),
            core.get());
        QVERIFY(moved->performOperation());
        QVERIFY(QFile::rename(oldFile, newFile));
        core->setValue(QStringLiteral("Conf_OLD"), oldFile);
        core->setValue(QStringLiteral("Conf"), newFile);
        QVERIFY(moved->undoOperation());
        QVERIFY(!QFileInfo::exists(newFile));
    }
};

KARVO_TEST(tst_SettingsOperation)

#include "tst_settingsoperation.moc"
