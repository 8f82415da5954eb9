#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "repositorywriter.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>

using namespace ArchiveTables;
using KarvoTest::failureLines;
using KarvoTest::operationXml;
using KarvoTest::readFile;
using KarvoTest::RepositoryWriter;
using KarvoTest::warningLines;

namespace {

// An install, update or removal of the small components takes a second or
// two.
constexpr int RunWait = 180000;
const QString scTool = QStringLiteral("linkedtool");
const QString scKey = QStringLiteral("shared/k");
// The components that set the key, in the order they are installed.
const QStringList scKeyWriters = { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z") };
// What the shipped settings files hold.
const QByteArray scShippedSettings("[shared]\nk=before\n");

// Every entry below the target but the installer's own files.
QStringList entriesBelow(const QString &target)
{
    return KarvoTest::productEntries(target, scTool);
}

// The steps that set the key to value in the settings files: Settings in
// app.ini, GlobalConfig in app.conf.
QByteArray keySteps(const QString &key, const QString &value)
{
    return operationXml(QStringLiteral("Settings"), { QStringLiteral("path=@TargetDir@/app.ini"),
            QStringLiteral("method=set"), QStringLiteral("key=") + key, QStringLiteral("value=") + value })
        + operationXml(QStringLiteral("GlobalConfig"), { QStringLiteral("@TargetDir@/app.conf"), key, value });
}

// The value of key in the settings file at path, empty for none.
QString keyValue(const QString &path, const QString &key)
{
    return QSettings(path, QSettings::IniFormat).value(key).toString();
}

// Every order of names.
QList<QStringList> orders(QStringList names)
{
    QList<QStringList> all;
    std::sort(names.begin(), names.end());
    do {
        all.append(names);
    } while (std::next_permutation(names.begin(), names.end()));
    return all;
}

// Where root's icons go.
const QString scIcons = QStringLiteral("/usr/local/share/icons");

// One line per entry below folder, by its path from there, with its kind,
// content and mode; entries whose path matches skipped are left out.
QStringList describeEntries(const QString &folder, const QStringList &entries,
                            const QRegularExpression &skipped = QRegularExpression())
{
    QStringList described;
    for (const QString &entry : entries) {
        if (skipped.isValid() && !skipped.pattern().isEmpty() && skipped.match(entry).hasMatch())
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        described.append(entry + QLatin1Char(' ') + KarvoTest::entryState(path) + QLatin1Char(' ')
                         + QString::number(status.st_mode, 8));
    }
    return described;
}

} // namespace

// Components that write into one value or one file, installed one by one
// and removed in every order: a key that several of them set holds the
// value of the one installed last among those still installed, else the
// value it had before the first of them; a line each adds stays while it is
// installed, and the user's edit stays. No undo brings back what a removal
// took, and every run ends well without a word.
class tst_SharedWriters : public QObject
{
    Q_OBJECT

private:
    // Runs program with the arguments in the work folder's home; its exit
    // code, -1 when it did not end in time.
    int run(const QString &work, const QString &program, const QStringList &arguments, QString *output)
    {
        QProcess process;
        KarvoTest::startTool(&process, program, work + QStringLiteral("/home"), arguments);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Installs the components from repository into work's target, silently.
    void install(const QString &work, const QString &repository, const QStringList &components)
    {
        QString output;
        QVERIFY2(run(work, m_installer, QStringList { QStringLiteral("--root"), work + QStringLiteral("/target"),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
            QStringLiteral("install") } + components, &output) == 0, failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
    }

    // Runs the maintenance tool of work's target with repository and the
    // arguments; it ends well, silently.
    void tool(const QString &work, const QString &repository, const QStringList &arguments)
    {
        QString output;
        QVERIFY2(run(work, work + QStringLiteral("/target/") + scTool, QStringList {
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command") } + arguments, &output) == 0,
            failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
    }

    // A work folder named after name, which may hold any character.
    QString workFolder(QString name)
    {
        static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9]+"));
        const QString work = m_root.filePath(name.replace(unsafe, QStringLiteral("-")));
        QDir().mkpath(work + QStringLiteral("/home"));
        return work;
    }

    // The repository folder of the version.
    QString repository(const QByteArray &version) const
    {
        return m_root.filePath(QStringLiteral("repository-") + QLatin1String(version));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        m_iconPrefix = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString at = QStringLiteral("@TargetDir@/");
        for (const QByteArray &version : { QByteArray("1.0"), QByteArray("2.0"), QByteArray("3.0") }) {
            RepositoryWriter catalogue { repository(version), version, QByteArray() };
            const auto doc = [&version](const QString &name) {
                return QList<FixtureEntry> { dir(QStringLiteral("doc")), file(QStringLiteral("doc/") + name, version) };
            };
            for (const QString &name : scKeyWriters)
                QCOMPARE(catalogue.add(name, doc(name), keySteps(scKey, name)), QString());
            // Ships both settings files with a value of the key, closed to
            // other users.
            QCOMPARE(catalogue.add(QStringLiteral("base"), { file(QStringLiteral("app.ini"), scShippedSettings, 0600),
                                                             file(QStringLiteral("app.conf"), scShippedSettings, 0600) },
                                   QByteArray()), QString());
            // A host whose second version sets the theme, and a plugin that
            // sets it at every version.
            QByteArray hostSteps = keySteps(QStringLiteral("host/version"), QString::fromLatin1(version));
            if (version == "2.0")
                hostSteps += keySteps(QStringLiteral("look/theme"), QStringLiteral("host-dark"));
            QCOMPARE(catalogue.add(QStringLiteral("host"), doc(QStringLiteral("host")), hostSteps), QString());
            QCOMPARE(catalogue.add(QStringLiteral("pa"), doc(QStringLiteral("pa")),
                                   keySteps(QStringLiteral("look/theme"), QStringLiteral("pa-light")), "host"),
                     QString());
            // A host that ships a list (and another that ships the same),
            // and two plugins of no dependency that add a line to it, at its end ("appenda", "appendb") or its start
            // ("prependa", "prependb").
            for (const char *lister : { "lister", "listcopy" }) {
                QCOMPARE(catalogue.add(QLatin1String(lister), { dir(QStringLiteral("etc")),
                                                                file(QStringLiteral("etc/list"), "# list\n") },
                                       QByteArray()), QString());
            }
            for (const char *kind : { "AppendFile", "PrependFile" }) {
                for (const char *line : { "a", "b" }) {
                    const QString name = QString::fromLatin1(kind).chopped(4).toLower() + QLatin1String(line);
                    QCOMPARE(catalogue.add(name, doc(name), operationXml(QLatin1String(kind),
                        { at + QStringLiteral("etc/list"), QLatin1String(line) + QLatin1Char('\n') })), QString());
                }
            }
            // The product: a host and two plugins of no dependency that
            // share every kind of entry a step writes into: a key in both
            // settings files, the host's list, a folder they make, a
            // licence, the folders their archives ship, the icons' folders.
            const QString icons = QStringLiteral("/") + m_iconPrefix + QStringLiteral("/apps");
            const QByteArray shared = operationXml(QStringLiteral("Mkdir"), { at + QStringLiteral("cache/shared") });
            QByteArray coreSteps = keySteps(QStringLiteral("core/version"), QString::fromLatin1(version)) + shared
                + operationXml(QStringLiteral("InstallIcons"), { at + QStringLiteral("icons-core") });
            if (version == "2.0")
                coreSteps += keySteps(QStringLiteral("look/theme"), QStringLiteral("core-dark"));
            QCOMPARE(catalogue.add(QStringLiteral("core"), {
                dir(QStringLiteral("plugins")), dir(QStringLiteral("etc")), file(QStringLiteral("etc/list"), "# list\n"),
                dir(QStringLiteral("icons-core")), dir(QStringLiteral("icons-core/") + m_iconPrefix),
                dir(QStringLiteral("icons-core") + icons), file(QStringLiteral("icons-core") + icons + QStringLiteral("/core.png"), version) },
                coreSteps, QByteArray(), QStringLiteral("license.txt")), QString());
            for (const char *name : { "ext1", "ext2" }) {
                const QString ext = QLatin1String(name);
                const bool first = ext == QLatin1String("ext1");
                QList<FixtureEntry> entries { dir(QStringLiteral("plugins")), dir(QStringLiteral("etc")),
                                              file(QStringLiteral("plugins/") + ext + QStringLiteral(".so"), version) };
                QByteArray steps = operationXml(QStringLiteral("AppendFile"), { at + QStringLiteral("etc/list"), ext + QLatin1Char('\n') })
                    + keySteps(QStringLiteral("look/theme"), ext) + shared;
                if (first) {
                    entries << dir(QStringLiteral("icons-") + ext) << dir(QStringLiteral("icons-") + ext + QLatin1Char('/') + m_iconPrefix)
                            << dir(QStringLiteral("icons-") + ext + icons)
                            << file(QStringLiteral("icons-") + ext + icons + QLatin1Char('/') + ext + QStringLiteral(".png"), version);
                    steps += operationXml(QStringLiteral("InstallIcons"), { at + QStringLiteral("icons-") + ext });
                }
                QCOMPARE(catalogue.add(ext, entries, steps, QByteArray(), first ? QStringLiteral("license.txt") : QString()),
                         QString());
            }
            QCOMPARE(catalogue.write(), QString());
        }
    }

    void cleanup()
    {
        QDir(scIcons + QLatin1Char('/') + m_iconPrefix).removeRecursively();
    }

    void sharedKey_data()
    {
        QTest::addColumn<QStringList>("removals");
        QTest::addColumn<bool>("shipped");

        for (const QStringList &order : orders(scKeyWriters)) {
            const QByteArray name = order.join(QLatin1Char(' ')).toLatin1();
            QTest::addRow("removed %s, no key before", name.constData()) << order << false;
            QTest::addRow("removed %s, shipped files closed to others", name.constData()) << order << true;
        }
    }

    // x, y and z set one key by Settings and by GlobalConfig, installed one
    // by one, then removed in the row's order; the files shipped before by
    // another component are closed to other users, so that the values the
    // steps replace are kept in files of their own.
    void sharedKey()
    {
        QFETCH(QStringList, removals);
        QFETCH(bool, shipped);

        const QString work = workFolder(QStringLiteral("key-%1-%2").arg(removals.join(QString())).arg(int(shipped)));
        const QString target = work + QStringLiteral("/target");
        const QString before = shipped ? QStringLiteral("before") : QString();
        QStringList installed;
        for (const QString &name : scKeyWriters) {
            if (installed.isEmpty())
                install(work, repository("1.0"), shipped ? QStringList { QStringLiteral("base"), name } : QStringList(name));
            else
                tool(work, repository("1.0"), { QStringLiteral("install"), name });
            if (QTest::currentTestFailed())
                return;
            installed.append(name);
        }
        for (const QString &name : std::as_const(removals)) {
            for (const char *file : { "/app.ini", "/app.conf" }) {
                const QString path = target + QLatin1String(file);
                QVERIFY2(keyValue(path, scKey) == (installed.isEmpty() ? before : installed.last()),
                         qPrintable(path + QStringLiteral(" after ") + installed.join(QLatin1Char(' '))
                                    + QStringLiteral(": ") + QString::fromUtf8(readFile(path))));
            }
            tool(work, repository("1.0"), { QStringLiteral("remove"), name });
            if (QTest::currentTestFailed())
                return;
            installed.removeOne(name);
        }
        if (shipped) {
            QCOMPARE(readFile(target + QStringLiteral("/app.ini")), scShippedSettings);
            QCOMPARE(readFile(target + QStringLiteral("/app.conf")), scShippedSettings);
            // Base stays installed, its list of extracted files with it.
            QCOMPARE(entriesBelow(target).filter(QRegularExpression(QStringLiteral("^app\\."))),
                     QStringList({ QStringLiteral("app.conf"), QStringLiteral("app.ini") }));
        } else {
            QCOMPARE(entriesBelow(target), QStringList());
        }
    }

    // The theme road: host 1.0 and its plugin pa, which sets the theme; host
    // 2.0 sets a theme of its own; pa goes, and host 3.0 sets none. The
    // settings files end as a fresh install of host 3.0 writes them, and the
    // purge leaves nothing.
    void themeRoad()
    {
        const QString work = workFolder(QStringLiteral("theme"));
        const QString target = work + QStringLiteral("/target");
        const QString theme = QStringLiteral("look/theme");
        const auto verifyTheme = [&target, &theme](const QString &expected) {
            for (const char *file : { "/app.ini", "/app.conf" }) {
                const QString path = target + QLatin1String(file);
                QVERIFY2(keyValue(path, theme) == expected, readFile(path).constData());
            }
        };
        install(work, repository("1.0"), { QStringLiteral("host") });
        tool(work, repository("1.0"), { QStringLiteral("install"), QStringLiteral("pa") });
        verifyTheme(QStringLiteral("pa-light"));
        tool(work, repository("2.0"), { QStringLiteral("update"), QStringLiteral("host") });
        verifyTheme(QStringLiteral("host-dark"));
        tool(work, repository("2.0"), { QStringLiteral("remove"), QStringLiteral("pa") });
        verifyTheme(QStringLiteral("host-dark"));
        tool(work, repository("3.0"), { QStringLiteral("update"), QStringLiteral("host") });
        verifyTheme(QString());

        const QString fresh = workFolder(QStringLiteral("theme-fresh"));
        install(fresh, repository("3.0"), { QStringLiteral("host") });
        for (const char *file : { "/app.ini", "/app.conf" })
            QCOMPARE(readFile(target + QLatin1String(file)), readFile(fresh + QStringLiteral("/target") + QLatin1String(file)));
        tool(work, repository("3.0"), { QStringLiteral("purge") });
        QVERIFY2(!QFileInfo::exists(target), qPrintable(entriesBelow(target).join(QLatin1Char(' '))));
    }

    void sharedList_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("removals");
        QTest::addColumn<bool>("edited");

        for (const char *kind : { "AppendFile", "PrependFile" }) {
            for (const QStringList &order : orders({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("lister") })) {
                const QByteArray name = order.join(QLatin1Char(' ')).toLatin1();
                QTest::addRow("%s, removed %s", kind, name.constData()) << QString::fromLatin1(kind) << order << false;
                QTest::addRow("%s, edited, removed %s", kind, name.constData())
                    << QString::fromLatin1(kind) << order << true;
            }
        }
    }

    // The lister ships etc/list; plugins b and a, of no dependency, each add
    // a line to it, and in an edited row the user adds one of their own
    // after the first line. Removed in the row's order, each line stays
    // while its component is installed. The lister's line goes with it,
    // but where the user edited the list, which then stays as it is. Once
    // all are gone, so is a list the user left alone.
    void sharedList()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, removals);
        QFETCH(bool, edited);

        const QString work = workFolder(QStringLiteral("list-%1-%2-%3").arg(kind, removals.join(QLatin1Char('-')))
                                            .arg(int(edited)));
        const QString list = work + QStringLiteral("/target/etc/list");
        const QString prefix = kind.chopped(4).toLower();
        install(work, repository("1.0"), { QStringLiteral("lister") });
        for (const char *plugin : { "b", "a" })
            tool(work, repository("1.0"), { QStringLiteral("install"), prefix + QLatin1String(plugin) });
        if (QTest::currentTestFailed())
            return;
        const bool append = kind == QLatin1String("AppendFile");
        QCOMPARE(readFile(list), QByteArray(append ? "# list\nb\na\n" : "a\nb\n# list\n"));
        if (edited)
            QVERIFY(KarvoTest::writeFile(list, readFile(list).replace("# list\n", "# list\nuser\n")));

        QStringList installed { QStringLiteral("lister"), QStringLiteral("b"), QStringLiteral("a") };
        for (const QString &removed : std::as_const(removals)) {
            tool(work, repository("1.0"), { QStringLiteral("remove"),
                                            removed == QLatin1String("lister") ? removed : prefix + removed });
            if (QTest::currentTestFailed())
                return;
            installed.removeOne(removed);
            if (installed.isEmpty())
                break;
            QByteArray expected = edited ? "# list\nuser\n"
                : installed.contains(QStringLiteral("lister")) ? "# list\n" : "";
            for (const char *plugin : { "b", "a" }) {
                if (installed.contains(QLatin1String(plugin)))
                    expected = append ? expected + plugin + '\n' : plugin + ('\n' + expected);
            }
            QCOMPARE(readFile(list), expected);
        }
        if (!edited)
            QVERIFY2(!QFileInfo::exists(list), readFile(list).constData());
    }

    // Two components ship the list and a plugin appends to it: while the
    // other shipper holds it, the list stays whole at the first one's
    // removal; at the second one's, the plugin's line stays alone.
    void listShippedTwice()
    {
        const QString work = workFolder(QStringLiteral("list-shipped-twice"));
        const QString list = work + QStringLiteral("/target/etc/list");
        install(work, repository("1.0"), { QStringLiteral("lister"), QStringLiteral("listcopy") });
        tool(work, repository("1.0"), { QStringLiteral("install"), QStringLiteral("appenda") });
        tool(work, repository("1.0"), { QStringLiteral("remove"), QStringLiteral("lister") });
        QCOMPARE(readFile(list), QByteArray("# list\na\n"));
        tool(work, repository("1.0"), { QStringLiteral("remove"), QStringLiteral("listcopy") });
        QCOMPARE(readFile(list), QByteArray("a\n"));
        tool(work, repository("1.0"), { QStringLiteral("remove"), QStringLiteral("appenda") });
        QVERIFY2(!QFileInfo::exists(list), readFile(list).constData());
    }

    // The user took the plugin's line out of the list: once the lister
    // goes, nothing of either is left in it, and the list goes too.
    void listLineTakenOut()
    {
        const QString work = workFolder(QStringLiteral("list-line-taken-out"));
        const QString list = work + QStringLiteral("/target/etc/list");
        install(work, repository("1.0"), { QStringLiteral("lister") });
        tool(work, repository("1.0"), { QStringLiteral("install"), QStringLiteral("appenda") });
        QVERIFY(KarvoTest::writeFile(list, "# list\n"));
        tool(work, repository("1.0"), { QStringLiteral("remove"), QStringLiteral("lister") });
        QVERIFY2(!QFileInfo::exists(list), readFile(list).constData());
        tool(work, repository("1.0"), { QStringLiteral("remove"), QStringLiteral("appenda") });
        QCOMPARE(entriesBelow(work + QStringLiteral("/target")), QStringList());
    }

    void productRoad_data()
    {
        QTest::addColumn<QStringList>("road");

        const QString installed = QStringLiteral("install 1.0 core;install 1.0 ext1;install 1.0 ext2");
        const auto road = [&installed](const char *name, const char *steps) {
            QTest::newRow(name) << (installed + QLatin1Char(';') + QLatin1String(steps)).split(QLatin1Char(';'));
        };
        road("a plugin removed", "remove ext1");
        road("the last plugin removed", "remove ext2");
        road("the host removed under its plugins", "remove core");
        road("the host updated", "update 2.0 core");
        road("the host updated, a plugin removed", "update 2.0 core;remove ext1");
        road("a plugin removed, the host updated twice", "remove ext2;update 2.0 core;update 3.0 core");
        road("a plugin updated", "update 2.0 ext1");
        road("a plugin removed and installed again", "remove ext1;install 1.0 ext1");
        QTest::newRow("all at once, the plugins removed")
            << QStringList { QStringLiteral("install 1.0 core ext1 ext2"), QStringLiteral("remove ext2"),
                             QStringLiteral("remove ext1") };
    }

    // A product whose host and two plugins share a key of both settings
    // files, a list, a folder they make, a licence, shipped folders and the
    // icons' folders, on the row's road of installs, updates and removals:
    // it ends with the tree that a fresh install of the same components, in
    // the order the road last installed each, makes. What the maintenance
    // tool keeps for its undo (its files, the lists of extracted files, the
    // backups beside a file) is left out. Each purge leaves nothing.
    void productRoad()
    {
        QFETCH(QStringList, road);

        const QString work = workFolder(QStringLiteral("road-") + QString::fromLatin1(QTest::currentDataTag()));
        // The components as the road last installed them, with the version.
        QList<QPair<QString, QByteArray>> installed;
        for (const QString &step : std::as_const(road)) {
            const QStringList words = step.split(QLatin1Char(' '));
            const QByteArray version = words.at(0) == QLatin1String("remove") ? "1.0" : words.at(1).toLatin1();
            const QStringList names = words.mid(words.at(0) == QLatin1String("remove") ? 1 : 2);
            if (step == road.first())
                install(work, repository(version), names);
            else
                tool(work, repository(version), QStringList(words.at(0)) + names);
            if (QTest::currentTestFailed())
                return;
            for (const QString &name : names) {
                installed.removeIf([&name](const QPair<QString, QByteArray> &component) { return component.first == name; });
                if (words.at(0) != QLatin1String("remove"))
                    installed.append({ name, version });
            }
        }
        const QStringList after = productTree(work);
        purge(work);

        const QString fresh = workFolder(QStringLiteral("fresh-") + QString::fromLatin1(QTest::currentDataTag()));
        for (const auto &[name, version] : std::as_const(installed)) {
            if (name == installed.constFirst().first)
                install(fresh, repository(version), { name });
            else
                tool(fresh, repository(version), { QStringLiteral("install"), name });
        }
        const QStringList freshTree = productTree(fresh);
        QStringList differences;
        for (const QString &entry : after) {
            if (!freshTree.contains(entry))
                differences << QStringLiteral("after the road only: ") + entry;
        }
        for (const QString &entry : freshTree) {
            if (!after.contains(entry))
                differences << QStringLiteral("after a fresh install only: ") + entry;
        }
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
        purge(fresh);
    }

private:
    // What the product is in work's target and among root's icons.
    QStringList productTree(const QString &work) const
    {
        const QString target = work + QStringLiteral("/target");
        const QString icons = scIcons + QLatin1Char('/') + m_iconPrefix;
        static const QRegularExpression undoState(QStringLiteral("^installerResources(/|$)|\\.[A-Za-z0-9]{6}$"));
        return describeEntries(target, entriesBelow(target), undoState)
            + describeEntries(icons, KarvoTest::productEntries(icons, scTool));
    }

    // Purges work's installation: nothing of it stays.
    void purge(const QString &work)
    {
        tool(work, repository("1.0"), { QStringLiteral("purge") });
        QVERIFY2(!QFileInfo::exists(work + QStringLiteral("/target")),
                 qPrintable(entriesBelow(work + QStringLiteral("/target")).join(QLatin1Char(' '))));
        QVERIFY2(!QFileInfo::exists(scIcons + QLatin1Char('/') + m_iconPrefix), qPrintable(m_iconPrefix));
    }

    QTemporaryDir m_root;
    QString m_installer;
    // The icons' folder is named after this, made for the test run.
    QString m_iconPrefix;
};

KARVO_TEST(tst_SharedWriters)

#include "tst_sharedwriters.moc"
