#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

const QString scPackage = QStringLiteral("org.tolvane.steps");
// The log line of the rollback's undo of a step.
const QString scUndone = QStringLiteral("undo org.tolvane.steps operation: ");

// One operation of a catalogue entry.
QByteArray operation(const QString &name, const QStringList &arguments)
{
    QByteArray xml = "<Operation name=\"" + name.toUtf8() + "\">";
    for (const QString &argument : arguments)
        xml += "<Argument>" + argument.toHtmlEscaped().toUtf8() + "</Argument>";
    return xml + "</Operation>";
}

mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

// The file's content, or "(none)" when there is no file.
QByteArray contentOrNone(const QString &path)
{
    return QFileInfo::exists(path) ? readFile(path) : QByteArrayLiteral("(none)");
}

// Every entry below the directory, sorted: a folder with a "/" after its
// name, a link as "name -> text", a file as "name: content".
QStringList contentsOf(const QString &directory)
{
    QStringList entries;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(directory).relativeFilePath(path);
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            entries.append(name + QStringLiteral(" -> ") + info.symLinkTarget());
        else if (info.isDir())
            entries.append(name + QLatin1Char('/'));
        else
            entries.append(name + QStringLiteral(": ") + QString::fromUtf8(readFile(path)));
    }
    entries.sort();
    return entries;
}

} // namespace

// Installs by the built installer of a package whose catalogue names steps
// on the user's own files. Where the last step fails, the run rolls back
// and the user's files are as they were.
class tst_OperationRollback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The ordinary user reaches the installer and every row's folder.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toLocal8Bit());
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("installer"), exampleConfig()));
        m_asNobody = KarvoTest::ordinaryUserCommand(&m_noNobody);
    }

    void cleanupTestCase()
    {
        qputenv("HOME", m_home.toLocal8Bit());
    }

    // As the ordinary user, on a file of the user's that cannot be backed
    // up: the step fails with the backup's error and changes nothing, and
    // the rollback keeps the file.
    void fileWithoutBackup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("reason");

        const QString unreadable = QStringLiteral("Permission denied");
        QTest::newRow("append to a write-only file") << "AppendFile" << 0200 << 0755 << unreadable;
        QTest::newRow("append to a file without rights") << "AppendFile" << 0 << 0755 << unreadable;
        QTest::newRow("prepend to a write-only file") << "PrependFile" << 0200 << 0755 << unreadable;
        QTest::newRow("prepend to a file without rights") << "PrependFile" << 0 << 0755 << unreadable;
        QTest::newRow("append in a read-only folder") << "AppendFile" << 0644 << 0555
            << QStringLiteral("Cannot create a file in \"%2\": Permission denied");
    }

    void fileWithoutBackup()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        QFETCH(QString, name);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(QString, reason);

        const QString work = workFolder();
        const QString docs = work + QStringLiteral("/docs");
        const QString file = docs + QStringLiteral("/wo.log");
        const QByteArray bytes("the user's log\n");
        QVERIFY(writeFile(file, bytes));
        QVERIFY(QDir().mkpath(work + QStringLiteral("/home")));
        for (const QString &path : { work, work + QStringLiteral("/home"), docs, file })
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(fileMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(docs).constData(), mode_t(folderMode)) == 0);

        const ProgramRun run = install(work, operation(name, { file, QStringLiteral("installer's text\n") }),
            m_asNobody);
        QVERIFY2(run.finished && run.exitCode != 0, qPrintable(output(run)));
        QVERIFY2(output(run).contains(scUndone + name), qPrintable(output(run)));
        QCOMPARE(readFile(file), bytes);
        QCOMPARE(modeOf(file), mode_t(fileMode));
        QCOMPARE(entriesOf(docs), QStringList(QStringLiteral("wo.log")));
        const QString message = QStringLiteral("Cannot backup file \"%1\": ").arg(file)
            + QString(reason).replace(QStringLiteral("%1"), file).replace(QStringLiteral("%2"), docs);
        QVERIFY2(output(run).contains(message), qPrintable(output(run)));
    }

    // The step works on the file that a link names; the rollback puts that
    // file back and leaves the link as it was.
    void throughLink_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("append") << "AppendFile";
        QTest::newRow("prepend") << "PrependFile";
    }

    void throughLink()
    {
        QFETCH(QString, name);

        const QString work = workFolder();
        const QString link = work + QStringLiteral("/docs/lk");
        const QString kept = work + QStringLiteral("/outside/keep.txt");
        const QByteArray bytes("the user's own text\n");
        QVERIFY(writeFile(kept, bytes));
        QVERIFY(QDir().mkpath(work + QStringLiteral("/docs")));
        QVERIFY(QFile::link(kept, link));

        const ProgramRun run = install(work, operation(name, { link, QStringLiteral("installer's text\n") }));
        QVERIFY2(run.finished && run.exitCode != 0, qPrintable(output(run)));
        QVERIFY2(output(run).contains(scUndone + name), qPrintable(output(run)));
        QCOMPARE(QFileInfo(link).symLinkTarget(), kept);
        QCOMPARE(readFile(kept), bytes);
        QCOMPARE(entriesOf(work + QStringLiteral("/docs")), QStringList(QStringLiteral("lk")));
        QCOMPARE(entriesOf(work + QStringLiteral("/outside")), QStringList(QStringLiteral("keep.txt")));
    }

    // "set" keeps the value it replaces: the rollback and the removal of the
    // installation put it back, and a settings file that was there stays.
    // One the installation made goes with it.
    void settingsValue_data()
    {
        QTest::addColumn<QByteArray>("initial");
        QTest::addColumn<bool>("rolledBack");

        const QByteArray onlyKey("[g]\nk=USERVAL\n");
        QTest::newRow("only key rolled back") << onlyKey << true;
        QTest::newRow("beside another key rolled back") << QByteArray("[g]\nk=USERVAL\nother=1\n") << true;
        QTest::newRow("only key uninstalled") << onlyKey << false;
        QTest::newRow("new file uninstalled") << QByteArray() << false;
    }

    void settingsValue()
    {
        QFETCH(QByteArray, initial);
        QFETCH(bool, rolledBack);

        const QString work = workFolder();
        const QString file = work + QStringLiteral("/docs/s.ini");
        if (initial.isEmpty())
            QVERIFY(QDir().mkpath(work + QStringLiteral("/docs")));
        else
            QVERIFY(writeFile(file, initial));

        const ProgramRun run = install(work, operation(QStringLiteral("Settings"), { QStringLiteral("path=") + file,
            QStringLiteral("method=set"), QStringLiteral("key=g/k"), QStringLiteral("value=NEW") }), {}, rolledBack);
        QVERIFY2(run.finished && (run.exitCode != 0) == rolledBack, qPrintable(output(run)));
        QCOMPARE(output(run).contains(scUndone + QStringLiteral("Settings")), rolledBack);
        if (!rolledBack) {
            QVERIFY(readFile(file).contains("k=NEW\n"));
            const ProgramRun purge = runProgram(work + QStringLiteral("/target/commandtool"),
                { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
            QVERIFY2(purge.finished && purge.exitCode == 0, qPrintable(output(purge)));
        }
        QCOMPARE(contentOrNone(file), initial.isEmpty() ? QByteArray("(none)") : initial);
        QVERIFY(QFileInfo(work + QStringLiteral("/docs")).isDir());
    }

    // Steps on a tree of the user's: one that would copy a folder onto
    // itself, copies into a folder that was there, moves onto a link, moves
    // a missing file, or makes a link with new folders. After the rollback,
    // or after an install and a purge, the tree is as it was.
    void treeSteps_data()
    {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<bool>("rolledBack");

        const auto step = [](const char *name, const QStringList &arguments) {
            return operation(QLatin1String(name), arguments);
        };
        QTest::newRow("CopyDirectory onto itself")
            << step("CopyDirectory", { "@D@/d/", "@D@/d/", "forceOverwrite" }) << true;
        QTest::newRow("CopyDirectory into a folder that was there and rolled back")
            << step("CopyDirectory", { "@D@/src/", "@D@/emp/" }) << true;
        QTest::newRow("CopyDirectory into a folder that was there and purged")
            << step("CopyDirectory", { "@D@/src/", "@D@/emp/" }) << false;
        QTest::newRow("CreateLink with new folders") << step("CreateLink", { "@D@/new/deeper/l", "@D@/g.txt" })
                                                     << true;
        QTest::newRow("SimpleMoveFile onto a link to a file") << step("SimpleMoveFile", { "@D@/f.txt", "@D@/lf" })
                                                             << true;
        QTest::newRow("SimpleMoveFile onto a dangling link") << step("SimpleMoveFile", { "@D@/f.txt", "@D@/dl" })
                                                            << true;
        QTest::newRow("SimpleMoveFile onto a link to its source")
            << step("SimpleMoveFile", { "@D@/f.txt", "@D@/ls" }) << true;
        QTest::newRow("SimpleMoveFile of a missing file") << step("SimpleMoveFile", { "@D@/missing", "@D@/g.txt" })
                                                         << true;
    }

    void treeSteps()
    {
        QFETCH(QByteArray, steps);
        QFETCH(bool, rolledBack);

        const QString work = workFolder();
        const QString docs = work + QStringLiteral("/docs");
        QVERIFY(writeFile(docs + QStringLiteral("/d/f.txt"), "f"));
        QVERIFY(writeFile(docs + QStringLiteral("/d/sub/g.txt"), "dg"));
        QVERIFY(writeFile(docs + QStringLiteral("/src/a.txt"), "a"));
        QVERIFY(writeFile(docs + QStringLiteral("/src/b.txt"), "b"));
        QVERIFY(QDir().mkpath(docs + QStringLiteral("/emp")));
        QVERIFY(writeFile(docs + QStringLiteral("/f.txt"), "moved"));
        QVERIFY(writeFile(docs + QStringLiteral("/g.txt"), "g"));
        QVERIFY(QFile::link(QStringLiteral("g.txt"), docs + QStringLiteral("/lf")));
        QVERIFY(QFile::link(QStringLiteral("none/missing"), docs + QStringLiteral("/dl")));
        QVERIFY(QFile::link(QStringLiteral("f.txt"), docs + QStringLiteral("/ls")));
        const QStringList before = contentsOf(docs);

        const ProgramRun run = install(work, steps.replace("@D@", QFile::encodeName(docs)), {}, rolledBack);
        QVERIFY2(run.finished && (run.exitCode != 0) == rolledBack, qPrintable(output(run)));
        if (!rolledBack) {
            QVERIFY(contentsOf(docs) != before);
            const ProgramRun purge = runProgram(work + QStringLiteral("/target/commandtool"),
                { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
            QVERIFY2(purge.finished && purge.exitCode == 0, qPrintable(output(purge)));
        }
        QCOMPARE(contentsOf(docs), before);
    }

    // Root's step puts an entry into a folder of an open one; another user
    // swaps that folder for one of its own, with an entry of the same name.
    // The purge leaves the other user's folder as it is, and moves nothing
    // of it into root's folder.
    void swappedOpenFolder_data()
    {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QString>("planted");

        QTest::newRow("SimpleMoveFile") << operation(QStringLiteral("SimpleMoveFile"),
            { QStringLiteral("@D@/src.txt"), QStringLiteral("@P@/box/moved.txt") })
                                        << QStringLiteral("echo other > box/moved.txt");
        QTest::newRow("CopyDirectory") << operation(QStringLiteral("CopyDirectory"),
            { QStringLiteral("@D@/tree/"), QStringLiteral("@P@/box/") })
                                       << QStringLiteral("echo other > box/c.txt");
        QTest::newRow("CreateLink") << operation(QStringLiteral("CreateLink"),
            { QStringLiteral("@P@/box/l"), QStringLiteral("@D@/src.txt") })
                                    << QStringLiteral("ln -s elsewhere box/l");
    }

    void swappedOpenFolder()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        QFETCH(QByteArray, steps);
        QFETCH(QString, planted);

        const QString work = workFolder();
        const QString docs = work + QStringLiteral("/docs");
        const QString pub = work + QStringLiteral("/pub");
        QVERIFY(writeFile(docs + QStringLiteral("/src.txt"), "root's"));
        QVERIFY(writeFile(docs + QStringLiteral("/tree/c.txt"), "root's"));
        QVERIFY(QDir().mkpath(pub + QStringLiteral("/box")));
        QVERIFY(::chmod(QFile::encodeName(pub).constData(), 0777) == 0);

        const ProgramRun run = install(work, steps.replace("@D@", QFile::encodeName(docs))
            .replace("@P@", QFile::encodeName(pub)), {}, false);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        const ProgramRun swap = runProgram(m_asNobody.first(), m_asNobody.mid(1) + QStringList{
            QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("cd \"$0\" && mv box gone && mkdir box && ") + planted, pub });
        QVERIFY2(swap.finished && swap.exitCode == 0, qPrintable(output(swap)));
        const QStringList othersBefore = contentsOf(pub + QStringLiteral("/box"));
        const QStringList docsBefore = contentsOf(docs);

        const ProgramRun purge = runProgram(work + QStringLiteral("/target/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(purge.finished && purge.exitCode == 0, qPrintable(output(purge)));
        QCOMPARE(contentsOf(pub + QStringLiteral("/box")), othersBefore);
        QCOMPARE(contentsOf(docs), docsBefore);
    }

private:
    // A folder for the running row, reachable by the ordinary user.
    QString workFolder() const
    {
        const QString folder = m_dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(QTest::currentTestFunction()),
            QLatin1String(QTest::currentDataTag())).replace(QLatin1Char(' '), QLatin1Char('-')));
        QDir().mkpath(folder);
        return folder;
    }

    // Installs into <work>/target the package whose catalogue names the
    // steps, followed by one that fails when failing is set; through the
    // command asNobody when it is given.
    ProgramRun install(const QString &work, const QByteArray &steps, const QStringList &asNobody = {},
        bool failing = true) const
    {
        QByteArray operations = steps;
        if (failing) {
            operations += operation(QStringLiteral("Copy"), { work + QStringLiteral("/missing"),
                work + QStringLiteral("/never") });
        }
        const QString packages = work + QStringLiteral("/packages");
        const QString repository = work + QStringLiteral("/repository");
        if (!KarvoTest::writeSourcePackage(packages, scPackage,
                "<Default>true</Default><Operations>" + operations + "</Operations>")) {
            return ProgramRun();
        }
        try {
            KarvoTest::generateRepository(packages, repository);
        } catch (const Karvo::Error &error) {
            qWarning().noquote() << error.message();
            return ProgramRun();
        }

        const QString installer = m_dir.filePath(QStringLiteral("installer"));
        const QStringList arguments{ QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
            QStringLiteral("--root"), work + QStringLiteral("/target"), QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install"), scPackage };
        if (asNobody.isEmpty())
            return runProgram(installer, arguments);
        const QString home = work + QStringLiteral("/home");
        return runProgram(asNobody.first(), asNobody.mid(1) + QStringList{ QStringLiteral("env"),
            QStringLiteral("HOME=") + home, installer, QStringLiteral("--cache-path"), home + QStringLiteral("/cache") }
            + arguments);
    }

    QTemporaryDir m_dir;
    QString m_home;
    QStringList m_asNobody;
    QString m_noNobody;
};

KARVO_TEST(tst_OperationRollback)

#include "tst_operationrollback.moc"
