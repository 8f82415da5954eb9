/*
 * Runs an UpdateFinder on catalogues laid out in a temporary folder and checks the updates chosen,
 * the signals and the way a run ends. A list of Source rows becomes Updates.xml files plus a set
 * of package sources; the finder needs that set and an installed packages record before run().
 * run() blocks until the work is done, failed or stopped, so results and signal spies are read
 * right after it, and found() turns the result into sorted text. Tests about waiting and stopping
 * use a FIFO as catalogue, which blocks its reader until fed.
 */
#include "fixturefiles.h"
#include "testregistry.h"

#include <updater/localpackagehub.h>
#include <updater/update.h>
#include <updater/updatefinder.h>

#include <QHashSeed>
#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ZvUpdater::UpdateFinder;

namespace {

// Compared with regard to case: a catalogue for "TOLVANE" is not one for this application.
const QByteArray ApplicationName = "tolvane";

// One package source: its folder name under the fixture, its priority, the
// application its catalogue names and its packages as "Name Version".
struct Source
{
    QString folder;
    int priority;
    QByteArray application;
    QList<QByteArray> packages;
};

// The texts go into the XML as they are, so names and versions must not contain markup characters.
// Every package gets the same release date, which leaves version, priority and source as the
// differences between entries.
QByteArray catalogue(const QByteArray &application, const QList<QByteArray> &packages)
{
    QByteArray xml = "<Updates>\n <ApplicationName>" + application + "</ApplicationName>\n"
                     " <ApplicationVersion>1.0</ApplicationVersion>\n";
    for (const QByteArray &package : packages) {
        // value() instead of at() lets an entry without a blank give an empty version rather than
        // an index out of range.
        const QList<QByteArray> parts = package.split(' ');
        xml += " <PackageUpdate><Name>" + parts.value(0) + "</Name><Version>" + parts.value(1)
            + "</Version><ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

// Gives each package its own name, package0 up to count - 1, so that no entry replaces another and
// the catalogue grows with the count; 20000 of them keep a parser busy for a while.
QByteArray manyPackages(int count)
{
    QList<QByteArray> packages;
    for (int i = 0; i < count; ++i)
        packages.append("package" + QByteArray::number(i) + " 1.0");
    return catalogue("{AnyApplication}", packages);
}

// Does not look whether the folder exists, so it also serves for sources whose catalogue is
// missing or is a FIFO.
Karvo::PackageSource packageSource(const QTemporaryDir &dir, const QString &folder, int priority)
{
    return Karvo::PackageSource{ QUrl::fromLocalFile(dir.filePath(folder)), priority, false };
}

// The order of the list is lost in the returned set; a test that needs a certain order must get it
// from the folder names, since the finder goes by URL. Calling this again with the same folder
// gives it a new catalogue, which runsAgain() relies on.
QSet<Karvo::PackageSource> writeSources(const QTemporaryDir &dir, const QList<Source> &sources)
{
    QSet<Karvo::PackageSource> result;
    for (const Source &source : sources) {
        KarvoTest::writeFile(dir.filePath(source.folder + QLatin1String("/Updates.xml")),
            catalogue(source.application, source.packages));
        result.insert(packageSource(dir, source.folder, source.priority));
    }
    return result;
}

// Names components.xml without writing it: a record file that does not exist yet is no error for
// the finder. The caller has to keep the returned pointer, because a finder given a hub whose last
// owner is gone reports that it cannot access the package information.
std::shared_ptr<ZvUpdater::LocalPackageHub> makeHub(const QTemporaryDir &dir)
{
    auto hub = std::make_shared<ZvUpdater::LocalPackageHub>();
    hub->setFileName(dir.filePath(QStringLiteral("components.xml")));
    hub->setApplicationName(QString::fromLatin1(ApplicationName));
    return hub;
}

// "Name Version folder" of every update found, sorted.
QStringList found(const UpdateFinder &finder)
{
    QStringList result;
    for (const ZvUpdater::Update *update : finder.updates()) {
        // The URL of a source names its folder, so fileName() gives the last folder: ".../s0"
        // becomes "s0".
        result.append(update->data(QStringLiteral("Name")).toString() + QLatin1Char(' ')
            + update->data(QStringLiteral("Version")).toString() + QLatin1Char(' ')
            + QFileInfo(update->packageSource().url.toLocalFile()).fileName());
    }
    // Sorted so that the expected lists do not depend on the order in which the finder keeps its
    // updates.
    result.sort();
    return result;
}

// A finder over a fixture folder, its owner deleting it, with an installed
// packages record of this application.
struct FinderFixture
{
    FinderFixture()
        : hub(makeHub(dir))
    {
        // The finder is a member here, so it must not delete itself after run().
        finder.setAutoDelete(false);
        finder.setLocalPackageHub(hub);
    }

    // The order of these members matters: hub is built from dir, so dir comes first, and on
    // destruction the finder goes before the record and the folder it works with.
    QTemporaryDir dir;
    std::shared_ptr<ZvUpdater::LocalPackageHub> hub;
    UpdateFinder finder;
};

// The parent folder has to exist before mkfifo(). The result is false if either step fails, also
// when something already has that path.
bool makeFifo(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path())
        && mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// After the delay, writes the content into the fifo as soon as a reader has
// opened it; gives up after a few seconds without one (a canceled job never
// opens it).
void feedFifo(const QString &path, const QByteArray &content, int delayMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    for (int attempt = 0; attempt < 200 && fd < 0; ++attempt) {
        // Opening a FIFO for writing without blocking fails with ENXIO while nobody has it open
        // for reading. That is the one error worth another attempt; 200 attempts with pauses of 10
        // ms make about two seconds. A blocking open would hang forever if the job was canceled
        // before it opened its catalogue.
        fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0 && errno != ENXIO)
            return;
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0)
        return;
    // Back to blocking writes: a large catalogue does not fit into the pipe at once, and without
    // blocking the write would fail as soon as the pipe is full.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    qsizetype written = 0;
    // One write() may take just a part, so the rest is sent from where it stopped. Empty content
    // skips the loop, and the reader sees the end of the file when the descriptor is closed.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

// User and system time of the calling thread alone, so parsing in pool threads and the feeder do
// not count. Seconds and microseconds are added apart: 1 s and 250000 us give 1250 ms.
qint64 threadCpuMs()
{
    rusage usage = {};
    getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

} // namespace

// Has to stand outside the unnamed namespace, since the macro specialises a Qt template at global
// scope.
Q_DECLARE_METATYPE(QList<Source>)

class TstUpdateFinder : public QObject
{
    Q_OBJECT

private slots:
    // The rows show the order of the rules: the higher version wins, then the higher priority,
    // then the source whose URL sorts first. Most rules appear with the winner in either folder,
    // so that reading order alone cannot make a row pass.
    void choosesOneEntryPerPackage_data()
    {
        QTest::addColumn<QList<Source>>("sources");
        QTest::addColumn<QStringList>("expected");

        const QByteArray any = "{AnyApplication}";
        // Version parts compare as numbers: 1.10 beats 1.2 because 10 is more than 2, although as
        // text "1.2" would be the greater.
        QTest::newRow("higher version wins over higher priority")
            << QList<Source>{ { "s0", 5, any, { "A 1.2" } }, { "s1", 0, any, { "A 1.10" } } }
            << QStringList{ "A 1.10 s1" };
        QTest::newRow("higher version read first stays")
            << QList<Source>{ { "s0", 0, any, { "A 1.10" } }, { "s1", 5, any, { "A 1.2" } } }
            << QStringList{ "A 1.10 s0" };
        QTest::newRow("equal version, priority 2 read first")
            << QList<Source>{ { "s0", 2, any, { "B 1.0" } }, { "s1", 0, any, { "B 1.0" } } }
            << QStringList{ "B 1.0 s0" };
        QTest::newRow("equal version, priority 2 read second")
            << QList<Source>{ { "s0", 0, any, { "B 1.0" } }, { "s1", 2, any, { "B 1.0" } } }
            << QStringList{ "B 1.0 s1" };
        // 1.0 and 1.00 are the same version, so priority 1 beats 0, and the result keeps the
        // winner's own spelling.
        QTest::newRow("versions that compare equal fall to priority")
            << QList<Source>{ { "s0", 0, any, { "C 1.0" } }, { "s1", 1, any, { "C 1.00" } } }
            << QStringList{ "C 1.00 s1" };
        // Listed as s1, s0, s2 on purpose: neither the place in the list nor the set's order may
        // decide, and s0 has the lowest URL.
        QTest::newRow("equal version and priority: first source by URL")
            << QList<Source>{ { "s1", 1, any, { "D 1.0" } }, { "s0", 1, any, { "D 1.0" } },
                   { "s2", 1, any, { "D 1.0" } } }
            << QStringList{ "D 1.0 s0" };
        // ApplicationName may be a list divided by commas, with blanks around a name ignored, so
        // s1 and s3 match. Case counts, both for {AnyApplication} and for the name itself, which
        // rules out s4 and s5.
        QTest::newRow("application names")
            << QList<Source>{ { "s0", 0, any, { "E 1.0" } },
                   { "s1", 0, "Other, " + ApplicationName, { "F 1.0" } },
                   { "s2", 0, "Other", { "G 1.0" } },
                   { "s3", 0, "Other ," + ApplicationName, { "H 1.0" } },
                   { "s4", 0, "{anyapplication}", { "I 1.0" } },
                   { "s5", 0, ApplicationName.toUpper(), { "J 1.0" } } }
            << QStringList{ "E 1.0 s0", "F 1.0 s1", "H 1.0 s3" };
        // Finding nothing is a normal end: finished() still comes once, without an error, and the
        // text says 0 updates.
        QTest::newRow("nothing for this application")
            << QList<Source>{ { "s0", 0, "Other", { "A 1.0" } } } << QStringList();
    }

    void choosesOneEntryPerPackage()
    {
        QFETCH(QList<Source>, sources);
        QFETCH(QStringList, expected);

        FinderFixture fixture;
        UpdateFinder &finder = fixture.finder;
        finder.setPackageSources(writeSources(fixture.dir, sources));
        QSignalSpy finished(&finder, &UpdateFinder::finished);
        // error is overloaded, so the address of the signal needs its argument types spelled out.
        QSignalSpy errors(&finder, qOverload<int, const QString &>(&UpdateFinder::error));

        finder.run();
        QCOMPARE(found(finder), expected);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(finder.progressText(), QStringLiteral("%1 update(s) found.").arg(expected.size()));
    }

    void brokenSourceAmongThree_data()
    {
        QTest::addColumn<QByteArray>("broken");
        QTest::addColumn<QString>("error");

        // The text has 16 characters, nine for "<Updates>" and seven for "<Applic", hence column
        // 16.
        QTest::newRow("not well-formed") << QByteArray("<Updates><Applic")
            << "Updates.xml contains invalid content: Line 1, column 16: Premature end of document.";
        // Empty content tells the test to write no file at all; %1 is filled in there, as the
        // temporary path is not known yet.
        QTest::newRow("no catalogue") << QByteArray() << "Cannot read \"%1\"";
    }

    void brokenSourceAmongThree()
    {
        QFETCH(QByteArray, broken);
        QFETCH(QString, error);

        FinderFixture fixture;
        const QTemporaryDir &dir = fixture.dir;
        QSet<Karvo::PackageSource> sources = writeSources(dir,
            { { "good0", 0, "{AnyApplication}", { "A 1.0", "B 2.0" } },
              { "good1", 0, "{AnyApplication}", { "C 3.0" } } });
        const QString brokenPath = dir.filePath(QStringLiteral("broken/Updates.xml"));
        // The folder is made even without a catalogue, so that the missing file is what fails.
        if (broken.isEmpty())
            QDir().mkpath(dir.filePath(QStringLiteral("broken")));
        else
            KarvoTest::writeFile(brokenPath, broken);
        // Its priority 9 is above that of both good sources, which must still deliver their
        // packages.
        sources.insert(packageSource(dir, QStringLiteral("broken"), 9));
        UpdateFinder &finder = fixture.finder;
        finder.setPackageSources(sources);
        QSignalSpy errors(&finder, qOverload<int, const QString &>(&UpdateFinder::error));
        QSignalSpy texts(&finder, qOverload<const QString &>(&UpdateFinder::progressText));
        QSignalSpy values(&finder, &UpdateFinder::progressValue);
        QSignalSpy finished(&finder, &UpdateFinder::finished);

        finder.run();
        // One failed source is reported once as TaskFailed and does not end the run: finished()
        // comes as well.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), int(UpdateFinder::TaskFailed));
        QCOMPARE(errors.at(0).at(1).toString(), error.replace(QLatin1String("%1"), brokenPath));
        QCOMPARE(found(finder), QStringList({ "A 1.0 good0", "B 2.0 good0", "C 3.0 good1" }));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(texts.last().at(0).toString(), QStringLiteral("3 update(s) found."));

        int previous = 0;
        // Progress may repeat a value but not fall. Since previous starts at 0, the check for 100
        // also fails if no value was ever sent.
        for (const QList<QVariant> &value : std::as_const(values)) {
            QVERIFY2(value.at(0).toInt() >= previous, "progress went back");
            previous = value.at(0).toInt();
        }
        QCOMPARE(previous, 100);
    }

    // Each setup name selects a branch in failures(); the errors are listed in sorted order, as
    // the test sorts what it receives.
    void failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("errors");

        QTest::newRow("no record") << "no record"
            << QStringList{ "Cannot access the package information of this application." };
        QTest::newRow("record gone") << "record gone"
            << QStringList{ "Cannot access the package information of this application." };
        // The expected text is taken from the hub at run time, because the finder has to pass on
        // the hub's own error.
        QTest::newRow("invalid record") << "invalid record" << QStringList{ "record" };
        QTest::newRow("no sources") << "no sources"
            << QStringList{ "No package sources set for this application." };
        // Neither folder is created, so both sources fail, and with no source left the run as a
        // whole fails.
        QTest::newRow("every catalogue invalid") << "every catalogue invalid"
            << QStringList{ "Cannot read \"%1/a/Updates.xml\"", "Cannot read \"%1/b/Updates.xml\"" };
    }

    void failures()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, errors);

        QTemporaryDir dir;
        auto hub = makeHub(dir);
        UpdateFinder finder;
        finder.setAutoDelete(false);
        QSet<Karvo::PackageSource> sources = writeSources(dir,
            { { "good", 0, "{AnyApplication}", { "A 1.0" } } });
        if (setup == QLatin1String("invalid record")) {
            // The hub reads the broken file on refresh(), which therefore has to follow the write
            // and precede the run.
            KarvoTest::writeFile(dir.filePath(QStringLiteral("components.xml")), "<Packages><");
            hub->refresh();
            QVERIFY(!hub->isValid());
            errors = QStringList{ hub->errorString() };
        } else if (setup == QLatin1String("no sources")) {
            sources.clear();
        } else if (setup == QLatin1String("every catalogue invalid")) {
            sources = { packageSource(dir, QStringLiteral("a"), 0),
                packageSource(dir, QStringLiteral("b"), 0) };
            for (QString &error : errors)
                error = error.arg(dir.path());
        }
        // The hub made here has no other owner and is gone at the end of the statement, so the
        // finder starts with an expired pointer. That must give the same error as setting no
        // record at all.
        if (setup == QLatin1String("record gone"))
            finder.setLocalPackageHub(std::weak_ptr<ZvUpdater::LocalPackageHub>(makeHub(dir)));
        else if (setup != QLatin1String("no record"))
            finder.setLocalPackageHub(hub);
        finder.setPackageSources(sources);

        QSignalSpy errorSpy(&finder, qOverload<int, const QString &>(&UpdateFinder::error));
        QSignalSpy finished(&finder, &UpdateFinder::finished);
        finder.run();

        QStringList reported;
        for (const QList<QVariant> &error : std::as_const(errorSpy))
            reported.append(error.at(1).toString());
        // The two catalogue jobs may fail in either order.
        reported.sort();
        QCOMPARE(reported, errors);
        // Unlike a run with one broken source among good ones, these runs must not report
        // finished() nor leave any updates.
        QCOMPARE(finished.count(), 0);
        QVERIFY(finder.updates().isEmpty());
        QCOMPARE(finder.errorString(), errors.last());
    }

    // Sources come in a hash set; the result must not depend on its order.
    void sameResultUnderEveryHashSeed()
    {
        QTemporaryDir dir;
        const auto hub = makeHub(dir);
        // A and B tie in all four sources, so s0 has to win them; C has its higher version in s1;
        // D ties between s2 and s3, so s2 wins.
        const QList<Source> sources{ { "s0", 1, "{AnyApplication}", { "A 1.0", "B 2.0", "C 1.0" } },
            { "s1", 1, "{AnyApplication}", { "A 1.0", "B 2.0", "C 1.1" } },
            { "s2", 1, "{AnyApplication}", { "A 1.0", "B 2.0", "D 1.0" } },
            { "s3", 1, "{AnyApplication}", { "A 1.0", "B 2.0", "D 1.0" } } };
        const QStringList expected{ "A 1.0 s0", "B 2.0 s0", "C 1.1 s1", "D 1.0 s2" };

        // One round with the fixed seed and seven with random ones, each set before the round
        // builds its hash set.
        for (int round = 0; round < 8; ++round) {
            if (round == 0)
                QHashSeed::setDeterministicGlobalSeed();
            else
                QHashSeed::resetRandomGlobalSeed();
            UpdateFinder finder;
            finder.setAutoDelete(false);
            // Built anew in each round: a set made earlier would keep the order of the old seed.
            finder.setPackageSources(writeSources(dir, sources));
            finder.setLocalPackageHub(hub);
            finder.run();
            QCOMPARE(found(finder), expected);
        }
        QHashSeed::resetRandomGlobalSeed();
    }

    void replacementLines_data()
    {
        QTest::addColumn<QList<Source>>("sources");
        QTest::addColumn<QString>("line");

        const QByteArray any = "{AnyApplication}";
        // The loser has the higher priority here, 3 against 0, yet the line must name the
        // versions, since these decided.
        QTest::newRow("version") << QList<Source>{ { "s0", 3, any, { "A 1.0" } },
            { "s1", 0, any, { "A 1.1" } } }
            << "Remove Package 'Name: \"A\", Version: \"1.0\", Source: \"s0\"' found a package "
               "with higher version 'Name: \"A\", Version: \"1.1\", Source: \"s1\"'";
        QTest::newRow("priority") << QList<Source>{ { "s0", 0, any, { "A 1.0" } },
            { "s1", 2, any, { "A 1.0" } } }
            << "Remove Package 'Name: \"A\", Priority: 0, Source: \"s0\"' found a package "
               "with higher priority 'Name: \"A\", Priority: 2, Source: \"s1\"'";
    }

    void replacementLines()
    {
        QFETCH(QList<Source>, sources);
        QFETCH(QString, line);

        FinderFixture fixture;
        UpdateFinder &finder = fixture.finder;
        finder.setPackageSources(writeSources(fixture.dir, sources));

        // The line is a debug message, so its category must be switched on before the run.
        // ignoreMessage() makes the test fail if exactly this text does not arrive.
        QLoggingCategory::setFilterRules(QStringLiteral("qvr.developer.build = true"));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        finder.run();
        // Clears the rule again so that later tests do not run with this category switched on.
        QLoggingCategory::setFilterRules(QString());
    }

    // While a catalogue is still on its way the finder sleeps in its event
    // loop: timers fire, and the thread uses next to no processor time.
    void waitsWithoutSpinning()
    {
        FinderFixture fixture;
        const QString fifo = fixture.dir.filePath(QStringLiteral("slow/Updates.xml"));
        QVERIFY(makeFifo(fifo));
        UpdateFinder &finder = fixture.finder;
        finder.setPackageSources({ packageSource(fixture.dir, QStringLiteral("slow"), 0) });

        int ticks = 0;
        QTimer ticker;
        // The timer belongs to the thread that calls run(), so it can tick just when run() handles
        // events there.
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        // The job cannot get past opening the FIFO for at least 600 ms, time enough for about 30
        // ticks.
        std::thread feeder(feedFifo, fifo, catalogue("{AnyApplication}", { "A 1.0" }), 600);

        const qint64 cpuBefore = threadCpuMs();
        finder.run();
        const qint64 cpu = threadCpuMs() - cpuBefore;
        // Joined before the first check: a failing check returns from the test, and destroying a
        // thread that is still joinable ends the program.
        feeder.join();

        QCOMPARE(found(finder), QStringList{ "A 1.0 slow" });
        // Ten of about 30 ticks leave room for a loaded machine, while a loop that polls without
        // pause would use far more than 300 ms of the 600 ms wait.
        QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
        QVERIFY2(cpu < 300, qPrintable(QStringLiteral("%1 ms of processor time").arg(cpu)));
    }

    // A stop arrives while a job still reads its catalogue: the run ends at
    // once, frees nothing the job uses before it is done, and the finder is
    // deleted only after run() returned.
    void stopWhileParsing()
    {
        QTemporaryDir dir;
        const auto hub = makeHub(dir);
        QSet<Karvo::PackageSource> sources = writeSources(dir,
            { { "fast", 0, "{AnyApplication}", { "A 1.0" } } });
        const QString fifo = dir.filePath(QStringLiteral("slow/Updates.xml"));
        QVERIFY(makeFifo(fifo));
        sources.insert(packageSource(dir, QStringLiteral("slow"), 0));
        // Three jobs in different states when the stop comes: one short, one blocked on the FIFO,
        // one with 20000 packages to parse.
        KarvoTest::writeFile(dir.filePath(QStringLiteral("large/Updates.xml")), manyPackages(20000));
        sources.insert(packageSource(dir, QStringLiteral("large"), 0));

        // Auto-deletion stays on here, unlike in the other tests, so the finder owns itself and
        // the QPointer shows when it is gone.
        QPointer<UpdateFinder> finder = new UpdateFinder;
        finder->setPackageSources(sources);
        finder->setLocalPackageHub(hub);
        QSignalSpy stopped(finder, &UpdateFinder::stopped);
        QSignalSpy finished(finder, &UpdateFinder::finished);
        // Fires inside the event loop of run(), 50 ms after the start and well before the feeder
        // opens the FIFO at 400 ms.
        QTimer::singleShot(50, finder, &UpdateFinder::stop);
        std::thread feeder(feedFifo, fifo, manyPackages(20000), 400);

        finder->run();
        feeder.join();
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(finished.count(), 0);
        // Still alive after run(): the deletion may only have been posted, otherwise run() would
        // return into a deleted object.
        QVERIFY(!finder.isNull());
        QVERIFY(finder->updates().isEmpty());
        QVERIFY(finder->isStopped());

        // Nothing returns to an event loop here, so the posted deletion has to be delivered by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(finder.isNull());
    }

    // A job blocked on a catalogue nobody writes: the stop waits a bounded
    // time, then returns and leaves the job its own data.
    void stopGivesUpOnBlockedJob()
    {
        QTemporaryDir dir;
        const auto hub = makeHub(dir);
        const QString fifo = dir.filePath(QStringLiteral("blocked/Updates.xml"));
        QVERIFY(makeFifo(fifo));

        auto finder = std::make_unique<UpdateFinder>();
        finder->setAutoDelete(false);
        finder->setPackageSources({ packageSource(dir, QStringLiteral("blocked"), 0) });
        finder->setLocalPackageHub(hub);
        QTimer::singleShot(50, finder.get(), &UpdateFinder::stop);
        // Expected before the run starts: it is the sign that run() gave up instead of waiting for
        // the job's end.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Stopped waiting for the catalogue \".*/blocked/Updates.xml\" still being read; "
            "its results are dropped.$")));

        QElapsedTimer timer;
        timer.start();
        finder->run();
        const qint64 elapsed = timer.elapsed();
        // The finder is destroyed while its job is still blocked, so the job must not reach into
        // it when it wakes up.
        finder.reset();

        // Unblock the job: it reads an empty catalogue and ends.
        feedFifo(fifo, QByteArray(), 0);
        // The job has to be over before the folder goes away and before another test uses the
        // global pool.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        // The point is that the wait ends by itself; the time covers run() alone, not the
        // unblocking.
        QVERIFY2(elapsed < 31000, qPrintable(QString::number(elapsed)));
    }

    void runsAgain()
    {
        FinderFixture fixture;
        UpdateFinder &finder = fixture.finder;
        const QTemporaryDir &dir = fixture.dir;
        finder.setPackageSources(writeSources(dir, { { "s0", 0, "{AnyApplication}", { "A 1.0" } } }));
        finder.run();
        QCOMPARE(found(finder), QStringList{ "A 1.0 s0" });

        // The returned set is dropped because the finder still has the same URL; only the file
        // behind it changes.
        writeSources(dir, { { "s0", 0, "{AnyApplication}", { "A 2.0", "B 1.0" } } });
        QSignalSpy texts(&finder, qOverload<const QString &>(&UpdateFinder::progressText));
        finder.run();
        // A 1.0 of the first run must be gone, not compared with or listed beside A 2.0.
        QCOMPARE(found(finder), QStringList({ "A 2.0 s0", "B 1.0 s0" }));
        QCOMPARE(texts.first().at(0).toString(), QStringLiteral("UpdateFinder started"));
    }
};

KARVO_TEST(TstUpdateFinder)
#include "tst_updatefinder.moc"
