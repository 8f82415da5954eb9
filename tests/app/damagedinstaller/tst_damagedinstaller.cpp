// Offline installers of the example whose installer data is damaged, run
// through the built executable: each one fails, says that the installer is
// damaged and installs nothing, or installs what the undamaged one does.
#include "../exampleinstaller.h"
#include "binaryfixture.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>

#include <QMutex>
#include <QRandomGenerator>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <iterator>
#include <limits>
#include <numeric>

#include <sys/resource.h>

using namespace Karvo;

namespace {

// A few hundred MB, with few malloc arenas so that threads still get their
// stacks. The sanitizers reserve far more address space than they use.
void limitAddressSpace()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit space = { 768 * 1024 * 1024, 768 * 1024 * 1024 };
    setrlimit(RLIMIT_AS, &space);
#endif
}

// An install is done in a second or two; a run that takes this long hangs.
constexpr int RunTimeout = 120000;

// Where the installer keeps what the collection block stores: the numbers
// that a reader follows, the names and the bytes of each resource.
struct Layout
{
    QList<QPair<qint64, QByteArray>> numbers;
    QList<QPair<Range<qint64>, QByteArray>> names;
    QList<QPair<Range<qint64>, QByteArray>> data;

    // The range of what the label names, empty when there is none.
    static Range<qint64> find(const QList<QPair<Range<qint64>, QByteArray>> &ranges,
        const QByteArray &label)
    {
        for (const auto &range : ranges) {
            if (range.second == label)
                return range.first;
        }
        return {};
    }
};

// The index lists the collections in no particular order: each list is
// sorted by its labels, so that the same seed picks the same places.
Layout layoutOf(const QString &installer)
{
    Layout layout;
    QFile file(installer);
    if (!file.open(QIODevice::ReadOnly))
        return layout;
    const BinaryLayout binary = BinaryContent::binaryLayout(&file, BinaryContent::BinaryContentCookie);
    const qint64 trailer = binary.contentEnd - 64 - 16 * binary.metaResourceRanges.size();
    layout.numbers = { { trailer, "index start" }, { trailer + 8, "index length" } };

    const auto number = [&](const QByteArray &label) {
        layout.numbers.append({ file.pos(), label });
        return retrieveInt64(&file);
    };
    // A name and its length, labelled by the name and what it names.
    const auto name = [&](const QByteArray &kind) {
        const qint64 lengthAt = file.pos();
        const qint64 length = retrieveInt64(&file);
        const qint64 start = file.pos();
        const QByteArray text = file.read(length);
        layout.numbers.append({ lengthAt, kind + ' ' + text + " name length" });
        layout.names.append({ Range<qint64>::fromStartAndLength(start, length), text });
        return text;
    };

    file.seek(binary.collectionIndexRange.start());
    const qint64 collections = number("index count");
    QList<QPair<QByteArray, qint64>> tables;
    for (qint64 i = 0; i < collections; ++i) {
        const QByteArray collection = name("collection");
        tables.append({ collection, number("collection " + collection + " start") });
        number("collection " + collection + " length");
    }
    number("repeated index count");
    for (const auto &table : std::as_const(tables)) {
        file.seek(binary.contentStart + table.second);
        const qint64 resources = number(table.first + " resource count");
        for (qint64 i = 0; i < resources; ++i) {
            const QByteArray resource = name("resource");
            const qint64 start = number("resource " + resource + " start");
            const qint64 length = number("resource " + resource + " length");
            layout.data.append({ Range<qint64>::fromStartAndLength(binary.contentStart + start, length),
                resource });
        }
    }
    const auto byLabel = [](const auto &left, const auto &right) { return left.second < right.second; };
    std::sort(layout.numbers.begin(), layout.numbers.end(), byLabel);
    std::sort(layout.names.begin(), layout.names.end(), byLabel);
    std::sort(layout.data.begin(), layout.data.end(), byLabel);
    return layout;
}

struct Mutant
{
    QString description;
    qint64 offset = 0;
    QByteArray bytes;
};

QByteArray int64Bytes(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A fixed set: the same seed gives the same mutants on every run. They take
// turns at the numbers, the names and the resources' bytes.
QList<Mutant> seededMutants(const QByteArray &installer, const Layout &layout, int count)
{
    QRandomGenerator random(0x52355f31);
    QList<Mutant> mutants;
    for (int i = 0; i < count; ++i) {
        Mutant mutant;
        if (i % 3 == 0) {
            const auto &field = layout.numbers.at(random.bounded(int(layout.numbers.size())));
            const qint64 value = qFromLittleEndian<qint64>(installer.constData() + field.first);
            const qint64 changed[] = { value + 1, value - 1, value + 8, value - 8, value * 2 + 1, 0, -1,
                value ^ (qint64(1) << random.bounded(63)), std::numeric_limits<qint64>::max(),
                value + (qint64(1) << 31) };
            const qint64 replaced = changed[random.bounded(int(std::size(changed)))];
            mutant.offset = field.first;
            mutant.bytes = int64Bytes(replaced == value ? value + 1 : replaced);
            mutant.description = QStringLiteral("%1 %2 -> %3").arg(QString::fromUtf8(field.second))
                .arg(value).arg(qFromLittleEndian<qint64>(mutant.bytes.constData()));
        } else {
            const auto &ranges = i % 3 == 1 ? layout.names : layout.data;
            const auto &range = ranges.at(random.bounded(int(ranges.size())));
            mutant.offset = range.first.start() + random.bounded(range.first.length());
            const char original = installer.at(mutant.offset);
            char replaced = char(random.bounded(256));
            if (i % 3 == 1) {
                const char choices[] = { char(0xc0), '/', '.', '\0', char(0xff), replaced, char(original ^ 0x20) };
                replaced = choices[random.bounded(int(std::size(choices)))];
            }
            mutant.bytes = QByteArray(1, replaced == original ? char(original ^ 1) : replaced);
            mutant.description = QStringLiteral("%1 of %2, byte %3: 0x%4 -> 0x%5")
                .arg(QLatin1String(i % 3 == 1 ? "name" : "bytes"), QString::fromUtf8(range.second))
                .arg(mutant.offset - range.first.start())
                .arg(quint8(original), 2, 16, QLatin1Char('0'))
                .arg(quint8(mutant.bytes.at(0)), 2, 16, QLatin1Char('0'));
        }
        mutants.append(mutant);
    }
    return mutants;
}

} // namespace

class TstDamagedInstaller : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    mutable QMutex m_startLock;
    QString m_installer;
    QByteArray m_bytes;
    Layout m_layout;
    QMap<QString, QByteArray> m_tree;
    QSet<QString> m_volatile;

    // Writes the installer with the mutant's bytes under a name of its own,
    // so that runs side by side never share a lock file, and installs the
    // default components from it into <directory>/target.
    ProgramRun install(const QString &directory, const QString &name, const Mutant &mutant) const
    {
        QByteArray bytes = m_bytes;
        bytes.replace(mutant.offset, mutant.bytes.size(), mutant.bytes);
        // A child forked while another installer is written keeps a copy of
        // its descriptor until it execs, and that installer's own exec then
        // fails with "Text file busy": writes and starts take turns.
        QString installer;
        {
            const QMutexLocker lock(&m_startLock);
            installer = KarvoTest::writeFixture(directory + QLatin1Char('/') + name, bytes);
            QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const ProgramRun run = runProgram(installer, { QStringLiteral("--root"), directory + QStringLiteral("/target"),
            QStringLiteral("--cache-path"), directory + QStringLiteral("/cache"), QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install") }, RunTimeout, environment(),
            limitAddressSpace, &m_startLock);
        QFile::remove(installer);
        return run;
    }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
        return environment;
    }

    // What is wrong with the run's outcome; empty when it is sound.
    QString fault(const QString &directory, const ProgramRun &run) const
    {
        const QString target = directory + QStringLiteral("/target");
        if (!run.finished)
            return QStringLiteral("hangs");
        if (run.exitStatus != QProcess::NormalExit)
            return QStringLiteral("crashes: %1").arg(run.err.right(300));
        if (run.exitCode == 0) {
            const QMap<QString, QByteArray> tree = entriesBelow(target);
            if (tree.keys() != m_tree.keys()) {
                return QStringLiteral("exits 0 with the entries %1")
                    .arg(tree.keys().join(QLatin1Char(' ')));
            }
            for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                if (!m_volatile.contains(it.key()) && it.value() != m_tree.value(it.key()))
                    return QStringLiteral("exits 0 with a different %1").arg(it.key());
            }
            return QString();
        }
        if (run.exitCode != 1)
            return QStringLiteral("exits %1: %2").arg(run.exitCode).arg(output(run).right(300));
        if (QFileInfo::exists(target))
            return QStringLiteral("leaves %1").arg(entriesBelow(target).keys().join(QLatin1Char(' ')));
        if (!output(run).contains(QLatin1String(" is damaged: ")))
            return QStringLiteral("does not say it is damaged: %1").arg(output(run).right(300));
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const ProgramRun created = runProgram(QStringLiteral(TOLVANE_BINARY_DIR "/example/tolvane-example-installer"),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("--cache-path"), m_dir.filePath(QStringLiteral("cache")),
              QStringLiteral("--root"), m_dir.filePath(QStringLiteral("offline")),
              QStringLiteral("--offline-installer-name"), QStringLiteral("example-offline"),
              QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("create-offline"),
              QStringLiteral("org.tolvane.example"), QStringLiteral("org.tolvane.manual") });
        QVERIFY2(created.finished && created.exitCode == 0, qPrintable(output(created)));
        m_installer = m_dir.filePath(QStringLiteral("offline/example-offline"));
        m_bytes = KarvoTest::readFile(m_installer);
        m_layout = layoutOf(m_installer);
        QCOMPARE(m_layout.data.size(), 4);

        // Two undamaged installs: what differs between them is the run's own.
        for (const char *name : { "first", "second" }) {
            const QString directory = m_dir.filePath(QString::fromLatin1(name));
            const ProgramRun run = install(directory, QStringLiteral("undamaged-%1").arg(QLatin1String(name)), {});
            QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
            const QMap<QString, QByteArray> tree = entriesBelow(directory + QStringLiteral("/target"));
            for (auto it = m_tree.cbegin(); it != m_tree.cend(); ++it) {
                if (tree.value(it.key()) != it.value())
                    m_volatile.insert(it.key());
            }
            m_tree = tree;
        }
        QVERIFY(m_tree.contains(QStringLiteral("/bin/hello")));
        QVERIFY(m_tree.contains(QStringLiteral("/doc/README.txt")));
        QVERIFY2(!m_volatile.contains(QStringLiteral("/bin/hello")), "the installed files are the same each time");
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<bool>("isName");
        QTest::addColumn<int>("position");
        QTest::addColumn<char>("byte");
        QTest::addColumn<QString>("message");

        const QByteArray bin("1.0.0bin.7z");
        const QString component = QStringLiteral(" of component org.tolvane.example ");
        QTest::newRow("name not UTF-8") << bin << true << 10 << char(0xc0)
            << QStringLiteral("is damaged: Invalid name \"1.0.0bin.7%C0\" in the resource collection block.");
        QTest::newRow("name with a slash") << bin << true << 3 << '/'
            << QStringLiteral("is damaged: Invalid name \"1.0%2F0bin.7z\" in the resource collection block.");
        QTest::newRow("archive renamed") << bin << true << 10 << 'y'
            << QStringLiteral("is damaged: the archive \"1.0.0bin.7z\"") + component + QStringLiteral("is missing.");
        QTest::newRow("collection renamed") << QByteArray("org.tolvane.example") << true << 18 << 'f'
            << QStringLiteral("is damaged: the archive \"1.0.0bin.7z\"") + component + QStringLiteral("is missing.");
        QTest::newRow("checksum renamed") << bin + ".sha1" << true << 15 << '2'
            << QStringLiteral("is damaged: the archive \"1.0.0bin.7z\"") + component + QStringLiteral("has no checksum.");
        QTest::newRow("archive byte") << bin << false << 40 << '\x5a'
            << QStringLiteral("is damaged: the archive \"1.0.0bin.7z\"") + component + QStringLiteral("does not match its checksum.");
        QTest::newRow("checksum text") << bin + ".sha1" << false << 39 << 'g'
            << QStringLiteral("is damaged: the archive \"1.0.0bin.7z\"") + component + QStringLiteral("does not match its checksum.");
    }

    // Each fails with exit 1, says what is damaged and installs nothing.
    void damaged()
    {
        QFETCH(QByteArray, label);
        QFETCH(bool, isName);
        QFETCH(int, position);
        QFETCH(char, byte);
        QFETCH(QString, message);

        const Range<qint64> range = Layout::find(isName ? m_layout.names : m_layout.data, label);
        QVERIFY2(range.length() > position, label.constData());
        Mutant mutant;
        mutant.offset = range.start() + position;
        mutant.bytes = QByteArray(1, byte);
        QVERIFY(m_bytes.at(mutant.offset) != byte);

        const QString directory = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        const ProgramRun run = install(directory, QStringLiteral("damaged-installer"), mutant);
        QVERIFY2(run.finished, "hangs");
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(output(run).contains(message), qPrintable(output(run).right(2000)));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!QFileInfo::exists(directory + QStringLiteral("/target")),
            qPrintable(entriesBelow(directory + QStringLiteral("/target")).keys().join(QLatin1Char(' '))));
    }

    // Seeded mutants of the collection block and the resources, two at a
    // time: none crashes, hangs or outgrows its address space, and none
    // reports success with a tree other than the undamaged installer's.
    void seededMutants()
    {
        const QList<Mutant> mutants = ::seededMutants(m_bytes, m_layout, 60);
        QList<int> indexes(mutants.size());
        std::iota(indexes.begin(), indexes.end(), 0);
        QThreadPool pool;
        pool.setMaxThreadCount(2);
        const QStringList faults = QtConcurrent::blockingMapped<QStringList>(&pool, indexes,
            [this, &mutants](int i) {
                const QString directory = m_dir.filePath(QStringLiteral("mutant-%1").arg(i));
                const ProgramRun run = install(directory, QStringLiteral("damaged-mutant-%1").arg(i), mutants.at(i));
                const QString found = fault(directory, run);
                QDir(directory).removeRecursively();
                return found.isEmpty() ? found
                    : QStringLiteral("mutant %1 (%2) %3").arg(i).arg(mutants.at(i).description, found);
            });
        QStringList found = faults;
        found.removeAll(QString());
        for (const QString &fault : std::as_const(found))
            qWarning().noquote() << fault;
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("%1 of %2 mutants are mishandled.")
            .arg(found.size()).arg(mutants.size())));
    }
};

KARVO_TEST(TstDamagedInstaller)
#include "tst_damagedinstaller.moc"
