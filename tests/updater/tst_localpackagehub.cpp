/*
 * Exercises LocalPackageHub, which reads, changes and saves an XML record of installed packages. A
 * typical test writes a record into its own temporary directory, loads it with setFileName(),
 * changes it, calls writeToDisk() and compares the bytes on disk or the values a second hub reads
 * back. Loading is tried with broken, oversized and unusual input; saving with odd texts, failing
 * targets, a file-size limit and a writer killed midway. The last two run the separate
 * componentswriter program, because they limit or kill a whole process. State is shared only
 * within a test, through the record's path, so the tests can run in any order.
 */
#include "testregistry.h"

#include <common/fileutils.h>
#include <updater/localpackagehub.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <optional>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using ZvUpdater::LocalPackage;
using ZvUpdater::LocalPackageHub;

// Lets LocalPackage be a column type, so that readValues_data() can put a whole expected package
// into a row and QFETCH can take it out again.
Q_DECLARE_METATYPE(ZvUpdater::LocalPackage)

namespace {

// Turns a package into a map so that QCOMPARE can check all these members in one comparison. A
// member added to LocalPackage has to be added here too, otherwise readValues() and addPackage()
// will pass without looking at it. treeName is a pair and is split into its name and its
// moveChildren flag.
QVariantMap fields(const LocalPackage &package)
{
    return {
        {QStringLiteral("name"), package.name},
        {QStringLiteral("title"), package.title},
        {QStringLiteral("description"), package.description},
        {QStringLiteral("sortingPriority"), package.sortingPriority},
        {QStringLiteral("treeName"), package.treeName.first},
        {QStringLiteral("moveChildren"), package.treeName.second},
        {QStringLiteral("version"), package.version},
        {QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom},
        {QStringLiteral("dependencies"), package.dependencies},
        {QStringLiteral("autoDependencies"), package.autoDependencies},
        {QStringLiteral("lastUpdateDate"), package.lastUpdateDate},
        {QStringLiteral("installDate"), package.installDate},
        {QStringLiteral("forcedInstallation"), package.forcedInstallation},
        {QStringLiteral("virtualPackage"), package.virtualPackage},
        {QStringLiteral("uncompressedSize"), package.uncompressedSize},
        {QStringLiteral("checkable"), package.checkable},
        {QStringLiteral("expandedByDefault"), package.expandedByDefault},
        {QStringLiteral("contentSha1"), package.contentSha1}
    };
}

QByteArray record(const QByteArray &packages)
{
    return "<Packages>\n <ApplicationName>App</ApplicationName>\n"
           " <ApplicationVersion>1.0.0</ApplicationVersion>\n" + packages + "</Packages>\n";
}

// Opening with WriteOnly truncates, so an existing file is replaced as a whole. The result is
// false if the file cannot be opened or fewer bytes are accepted than were given.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened gives the same empty array as an empty file. Where that difference
// matters the caller has to check for it, as writeGolden() does before it compares against the
// golden file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a file append-only for its lifetime: it can then be neither
// replaced nor renamed over, even by root.
class AppendOnly
{
public:
    // Opening read-only is enough, as the flags are changed by ioctl and not by writing. The
    // descriptor stays open for the whole lifetime so that the destructor reaches the same file
    // whatever has happened to its name.
    explicit AppendOnly(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY))
    {
        int flags = 0;
        // The current flags are read first and only the append bit is added, so the file's other
        // attributes survive. m_set becomes true only if both calls succeed. Setting this flag
        // normally takes root or the matching capability, and some file systems do not know it, so
        // callers have to ask isSet().
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_APPEND_FL;
            m_set = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }

    ~AppendOnly()
    {
        int flags = 0;
        // The flag is cleared only if this object set it. Left in place it would keep the file
        // from being deleted, and the temporary directory could not be removed at the end of the
        // test.
        if (m_set && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isSet() const { return m_set; }

private:
    Q_DISABLE_COPY(AppendOnly)
    int m_fd;
    bool m_set = false;
};

QString writerProgram()
{
    // The path is joined from adjacent string literals at compile time, so TOLVANE_BINARY_DIR has
    // to be defined as a quoted literal. The helper program must have been built before
    // shortWrite() and killedWriterLeavesRecordWhole() run.
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/updater/componentswriter/componentswriter");
}

// Whether the process holds a non-empty file in the directory open for
// writing, other than the record itself: its temporary file.
bool writesTemporaryFile(qint64 pid, const QString &directory, const QString &record)
{
    // Linux shows each open descriptor of a process as a link in this directory. If the process
    // has ended the listing is empty and the function returns false.
    const QString fdDirectory = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(fdDirectory).entryList(QDir::AllEntries | QDir::System
        | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        const QByteArray link = QFile::encodeName(fdDirectory + QLatin1Char('/') + fd);
        char target[4096];
        // readlink() adds no terminating zero, so the returned length marks the end of the target.
        // A descriptor can be closed between the listing and this call; the link is then gone and
        // the entry is skipped.
        const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (length <= 0)
            continue;
        const QString file = QFile::decodeName(QByteArray(target, int(length)));
        struct stat status;
        // The slash after the directory keeps a neighbour such as /tmp/ab from matching /tmp/a.
        // The directory must be spelled as the kernel reports it, with symbolic links resolved.
        // stat() goes through the link in /proc to the open file itself, so it does not matter
        // whether that file still has a name. The size must be above zero, because a kill before
        // the first byte would prove nothing about a half-written file.
        if (file.startsWith(directory + QLatin1Char('/')) && file != record
            && ::stat(link.constData(), &status) == 0 && status.st_size > 0) {
            return true;
        }
    }
    return false;
}

// A record whose root holds elements nested `depth` deep.
QByteArray nested(int depth)
{
    // The root counts as a level too: nested(255) reaches 256 levels, the deepest the reader
    // accepts, and nested(256) would be one too many.
    return "<Packages>" + QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth)
        + "</Packages>";
}

// Adds a package with just a name, a version and, if wanted, a title. If the name is already in
// the hub, the title has no effect and the call acts as an update of the version, as addPackage()
// below shows.
void addSimple(LocalPackageHub &hub, const QString &name, const QString &version,
    const QString &title = QString())
{
    hub.addPackage(name, version, title, {}, QString(), 0, {}, {}, false, false, 0, QString(),
        false, false, QString());
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data fills the table for
// the slot of the same name, which then runs once per row. A failed QVERIFY or QCOMPARE returns
// from the slot at once, so cleanup has to be left to destructors such as those of QTemporaryDir
// and AppendOnly.
class TstLocalPackageHub : public QObject
{
    Q_OBJECT

private slots:
    void newRecord()
    {
        // A hub that was never given a file name reports FileMissing but still counts as valid and
        // has no error text. Having no record yet is the normal start for a new installation and
        // not a failure.
        LocalPackageHub hub;
        QCOMPARE(hub.error(), LocalPackageHub::FileMissing);
        QVERIFY(hub.errorString().isEmpty());
        QVERIFY(hub.isValid());
        QVERIFY(hub.fileName().isEmpty());
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The code is an int because the test casts hub.error() before comparing. The numbers in
        // the rows therefore follow the order of the hub's error enumeration and have to change
        // with it.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("valid");

        // The words missing, directory, fifo, devzero and oversized are not written as content;
        // readErrors() takes them as orders to prepare the path in a special way. The text @FILE@
        // is replaced by the real path there, since the temporary directory does not exist yet
        // when the rows are built. A missing file is the one row with an error that stays valid.
        QTest::newRow("missing file") << QByteArray("missing") << 1
                                      << QStringLiteral("The file @FILE@ does not exist.") << true;
        const QString notRegular = QStringLiteral("Cannot open @FILE@: \"@FILE@\" is not a regular file.");
        QTest::newRow("directory") << QByteArray("directory") << 2 << notRegular << false;
        // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends. A
        // hub that tried to read either of them would hang here, so the type of the file has to be
        // checked beforehand.
        QTest::newRow("FIFO") << QByteArray("fifo") << 2 << notRegular << false;
        QTest::newRow("link to /dev/zero") << QByteArray("devzero") << 2 << notRegular << false;
        QTest::newRow("truncated")
            << record("<Package><Name>a</Name></Package>\n").left(60) << 3
            << QStringLiteral("Parse error in @FILE@ at 3, 9: Premature end of document.")
            << false;
        QTest::newRow("lower-case root") << QByteArray("<packages/>") << 4
            << QStringLiteral("@FILE@ contains invalid content: Root element packages "
                              "unexpected, should be 'Packages'.") << false;
        // A root without any children is a proper record: no error, valid, no packages and an
        // empty application name.
        QTest::newRow("no application name") << QByteArray("<Packages/>") << 0 << QString()
                                             << true;
        QTest::newRow("nested 256 deep") << nested(255) << 0 << QString() << true;
        // The root takes 10 characters and each opening tag 3. The 256th nested tag is the first
        // at level 257 and ends at 10 + 256 * 3 = 778, the expected column. The reader has to stop
        // there; it may not first walk down all 100000 levels.
        QTest::newRow("nested 100000 deep") << nested(100000) << 3
            << QStringLiteral("Parse error in @FILE@ at 1, 778: Elements are nested deeper "
                              "than 256 levels.") << false;
        QTest::newRow("description beyond 1 MiB")
            << record("<Package><Name>a</Name><Description>" + QByteArray(1024 * 1024 + 1, 'd')
                      + "</Description></Package>") << 3
            << QStringLiteral("Parse error in @FILE@ at 4, 1048614: The text of element "
                              "\"Description\" is longer than 1 MiB.") << false;
        // The file starts with a well-formed record, yet the expected code is that of a file that
        // cannot be opened and not that of a parse error. The size therefore has to be checked
        // before parsing.
        QTest::newRow("larger than 256 MiB") << QByteArray("oversized") << 2
            << QStringLiteral("Cannot open @FILE@: The file \"@FILE@\" is larger than 256 MiB.") << false;
    }

    // Each read starts from a record that held a package, so a failed read
    // must leave it empty.
    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(QString, errorString);
        QFETCH(bool, valid);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(writeFile(path, record("<Package><Name>a</Name></Package>")));
        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.error(), LocalPackageHub::NoError);
        QCOMPARE(hub.packageNames(), QStringList{QStringLiteral("a")});
        QCOMPARE(hub.applicationName(), QStringLiteral("App"));

        // The good record has to go first, because a directory, FIFO or link can only be created
        // under a name that is free. The hub keeps its file name, so refresh() below reads
        // whatever is now at the same path.
        QVERIFY(QFile::remove(path));
        if (content == "directory")
            QVERIFY(QDir().mkdir(path));
        else if (content == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        else if (content == "devzero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (content == "oversized")
            QVERIFY(writeFile(path, record("<Package><Name>b</Name></Package>"))
                    && QFile::resize(path, 256 * 1024 * 1024 + 1));
        else if (content != "missing")
            QVERIFY(writeFile(path, content));
        hub.refresh();

        // The error text is compared first, so that a failing row shows the message, which says
        // more than the bare number.
        QCOMPARE(hub.errorString(), QString(errorString).replace(QStringLiteral("@FILE@"), path));
        QCOMPARE(int(hub.error()), error);
        QCOMPARE(hub.isValid(), valid);
        QCOMPARE(hub.packageInfoCount(), 0);
        QVERIFY(hub.applicationName().isEmpty());
        QVERIFY(hub.applicationVersion().isEmpty());
    }

    void readValues_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<LocalPackage>("expected");

        // Builds the expected package from a default one named p and lets the row change only what
        // its elements should set. An empty change means that the value in the file is ignored and
        // the member keeps its default.
        auto package = [](auto change) {
            LocalPackage p;
            p.name = QStringLiteral("p");
            change(p);
            return p;
        };
        auto row = [](const char *name, const QByteArray &children, const LocalPackage &p) {
            QTest::newRow(name) << "<Name>p</Name>" + children << p;
        };

        // Boolean elements are true only for the word true in any mix of case. The next row shows
        // that yes and 1 leave the flags at their default.
        row("booleans TRUE and True", "<ForcedInstallation>TRUE</ForcedInstallation>"
            "<Virtual>True</Virtual><Checkable>true</Checkable>"
            "<ExpandedByDefault>tRuE</ExpandedByDefault>",
            package([](LocalPackage &p) {
                p.forcedInstallation = p.virtualPackage = p.checkable = p.expandedByDefault = true;
            }));
        row("booleans yes and 1", "<ForcedInstallation>yes</ForcedInstallation>"
            "<Virtual>1</Virtual>", package([](LocalPackage &) {}));
        // The moveChildren attribute follows a different rule from the boolean elements: here yes
        // and 1 count as true, while FALSE in capitals, 0 and an empty value count as false. The
        // two readings must not be merged.
        row("moveChildren yes", "<TreeName moveChildren=\"yes\">t</TreeName>",
            package([](LocalPackage &p) { p.treeName = {QStringLiteral("t"), true}; }));
        row("moveChildren 1", "<TreeName moveChildren=\"1\">t</TreeName>",
            package([](LocalPackage &p) { p.treeName = {QStringLiteral("t"), true}; }));
        row("moveChildren FALSE", "<TreeName moveChildren=\"FALSE\">t</TreeName>",
            package([](LocalPackage &p) { p.treeName = {QStringLiteral("t"), false}; }));
        row("moveChildren 0", "<TreeName moveChildren=\"0\">t</TreeName>",
            package([](LocalPackage &p) { p.treeName = {QStringLiteral("t"), false}; }));
        row("moveChildren empty", "<TreeName moveChildren=\"\">t</TreeName>",
            package([](LocalPackage &p) { p.treeName = {QStringLiteral("t"), false}; }));
        row("SortingPriority abc", "<SortingPriority>abc</SortingPriority>",
            package([](LocalPackage &) {}));
        // 2147483648 is one more than the largest 32-bit int. It must be ignored like the text
        // abc; wrapping around would give a large negative priority.
        row("SortingPriority beyond int", "<SortingPriority>2147483648</SortingPriority>",
            package([](LocalPackage &) {}));
        row("SortingPriority negative", "<SortingPriority>-5</SortingPriority>",
            package([](LocalPackage &p) { p.sortingPriority = -5; }));
        row("Size abc", "<Size>abc</Size>", package([](LocalPackage &) {}));
        // 8589934592 is 2 to the power of 33 and would become 0 if the size passed through a
        // 32-bit type.
        row("Size beyond 32 bits", "<Size>8589934592</Size>",
            package([](LocalPackage &p) { p.uncompressedSize = 8589934592ULL; }));
        // Only the ISO form is read as a date. 07.03.2024 leaves lastUpdateDate null, and the
        // record is still accepted without an error.
        row("dates", "<LastUpdateDate>07.03.2024</LastUpdateDate>"
            "<InstallDate>2024-03-07</InstallDate>",
            package([](LocalPackage &p) { p.installDate = QDate(2024, 3, 7); }));
        // The blank after a comma belongs to the separator, and the empty entry between two commas
        // is dropped, so four parts give three names.
        row("dependency lists", "<Dependencies>a, b,,c</Dependencies>"
            "<AutoDependOn>x,y</AutoDependOn>",
            package([](LocalPackage &p) {
                p.dependencies = QStringList{QStringLiteral("a"), QStringLiteral("b"),
                    QStringLiteral("c")};
                p.autoDependencies = QStringList{QStringLiteral("x"), QStringLiteral("y")};
            }));
        // A repeated element overwrites the earlier one, and an element the hub does not know is
        // skipped without an error.
        row("texts, last occurrence wins", "<Title>T1</Title><Title>T2</Title>"
            "<Description>D</Description><Version inheritVersionFrom=\"q\">2</Version>"
            "<ContentSha1>abc</ContentSha1><Unknown>u</Unknown>",
            package([](LocalPackage &p) {
                p.title = QStringLiteral("T2");
                p.description = QStringLiteral("D");
                p.version = QStringLiteral("2");
                p.inheritVersionFrom = QStringLiteral("q");
                p.contentSha1 = QStringLiteral("abc");
            }));
    }

    void readValues()
    {
        QFETCH(QByteArray, children);
        QFETCH(LocalPackage, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(writeFile(path, record("<Package>" + children + "</Package>")));
        LocalPackageHub hub;
        hub.setFileName(path);
        // The error text is printed on failure, which a plain comparison of the codes would not
        // show.
        QVERIFY2(hub.error() == LocalPackageHub::NoError, qPrintable(hub.errorString()));
        QCOMPARE(hub.packageNames(), QStringList{expected.name});
        QCOMPARE(fields(hub.packageInfo(expected.name)), fields(expected));
    }

    void readPackageElements_data()
    {
        QTest::addColumn<QByteArray>("packages");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("titleOfFirst");

        // A Package element without children, or with nothing but blanks, adds no package. Any
        // other text, or a child other than Name, makes it a package with an empty name, which is
        // why the next two rows expect one empty string and not an empty list.
        QTest::newRow("no child node") << QByteArray("<Package/><Package>  </Package>")
                                       << QStringList() << QString();
        QTest::newRow("only text") << QByteArray("<Package>text</Package>")
                                   << QStringList{QString()} << QString();
        QTest::newRow("without Name")
            << QByteArray("<Package><Title>t</Title></Package>") << QStringList{QString()}
            << QStringLiteral("t");
        // The later element replaces the earlier one of the same name, so one package with the
        // title 2 remains. The unknown element between them does not end the reading.
        QTest::newRow("same Name twice")
            << QByteArray("<Package><Name>a</Name><Title>1</Title></Package>"
                          "<Other/><Package><Name>a</Name><Title>2</Title></Package>")
            << QStringList{QStringLiteral("a")} << QStringLiteral("2");
    }

    void readPackageElements()
    {
        QFETCH(QByteArray, packages);
        QFETCH(QStringList, names);
        QFETCH(QString, titleOfFirst);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(writeFile(path, record(packages)));
        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.error(), LocalPackageHub::NoError);
        QCOMPARE(hub.packageNames(), names);
        // constFirst() needs a list that is not empty, so the row without packages stops at the
        // names.
        if (!names.isEmpty())
            QCOMPARE(hub.packageInfos().constFirst().title, titleOfFirst);
    }

    // B, a and b are written in code-unit order, every element in its place.
    void writeGolden()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(path);
            hub.setApplicationName(QStringLiteral("{App}"));
            hub.setApplicationVersion(QStringLiteral("1.0.0"));
            // The packages are added out of order to show that the hub sorts them itself. Capital
            // B comes before a because its code unit is smaller (0x42 against 0x61), and its
            // priority of -3 has no influence.
            addSimple(hub, QStringLiteral("b"), QStringLiteral("1.0"), QStringLiteral("small b"));
            hub.addPackage(QStringLiteral("B"), QStringLiteral("2.0"), QStringLiteral("Big <B>"),
                {QStringLiteral("tree.B"), true}, QStringLiteral("Desc & more"), -3,
                {QStringLiteral("a"), QStringLiteral("b:>=1.0")}, {QStringLiteral("a")}, true,
                true, 123456789012ULL, QStringLiteral("a"), true, true,
                QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
            addSimple(hub, QStringLiteral("a"), QStringLiteral("0.9"), QStringLiteral("small a"));
            // Adding a again is an update: the version goes from 0.9 to 1.0 and the update date
            // becomes today, while the title stays small a. The golden file and the last
            // comparison below rely on this.
            addSimple(hub, QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("ignored"));
            QCOMPARE(hub.packageNames(), (QStringList{QStringLiteral("B"), QStringLiteral("a"),
                                             QStringLiteral("b")}));
            QVERIFY(hub.writeToDisk());
        }

        QByteArray golden = readFile(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/updater/data/components-golden.xml"));
        // Without this check a golden file that could not be read would show up only as a
        // confusing difference in the next comparison.
        QVERIFY(!golden.isEmpty());
        golden.replace("@TODAY@", QDate::currentDate().toString(Qt::ISODate).toLatin1());
        QCOMPARE(readFile(path), golden);
        // Temporary files are usually created readable by their owner alone. The finished record
        // must have the ordinary permissions instead, whatever way it was written.
        QCOMPARE(QFileInfo(path).permissions(), QFileDevice::Permissions(Karvo::PlainFile));

        LocalPackageHub reread;
        reread.setFileName(path);
        QCOMPARE(reread.error(), LocalPackageHub::NoError);
        QCOMPARE(reread.applicationName(), QStringLiteral("{App}"));
        const LocalPackage big = reread.packageInfo(QStringLiteral("B"));
        QCOMPARE(big.title, QStringLiteral("Big <B>"));
        QCOMPARE(big.uncompressedSize, 123456789012ULL);
        QCOMPARE(big.dependencies, (QStringList{QStringLiteral("a"), QStringLiteral("b:>=1.0")}));
        QCOMPARE(reread.packageInfo(QStringLiteral("a")).lastUpdateDate, QDate::currentDate());
    }

    // Texts that mean something in markup are escaped as the toolkit's
    // document object model escapes them, in an element and in an
    // attribute, and read back as they were.
    void writeEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("attribute");
        QTest::newRow("markup") << QStringLiteral("a<b>c&d\"e'f") << QStringLiteral("a&lt;b>c&amp;d\"e'f")
                                << QStringLiteral("a&lt;b>c&amp;d&quot;e'f");
        // The sequence ]]> may not stand in XML text, so its last character is escaped. The single
        // ]> later in the same text needs no escape and is left alone.
        QTest::newRow("end of a CDATA section") << QStringLiteral("x]]>y]>z") << QStringLiteral("x]]&gt;y]>z")
                                                << QStringLiteral("x]]&gt;y]>z");
        // An XML parser turns a carriage return with a line feed into a plain line feed, and in
        // attributes it also turns line feeds and tabs into blanks. So the carriage return is
        // escaped in both places, the other two only in the attribute.
        QTest::newRow("line ends and tabs") << QStringLiteral("a\r\nb\tc") << QStringLiteral("a&#xd;\nb\tc")
                                            << QStringLiteral("a&#xd;&#xa;b&#x9;c");
        QTest::newRow("beyond ASCII") << QStringLiteral("\u00e9 \U0001F600") << QStringLiteral("\u00e9 \U0001F600")
                                      << QStringLiteral("\u00e9 \U0001F600");
    }

    void writeEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, element);
        QFETCH(QString, attribute);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(path);
            // The same text is passed as title and as inheritVersionFrom, so that one write shows
            // both the element form and the attribute form.
            hub.addPackage(QStringLiteral("p"), QStringLiteral("1.0"), text, {}, QString(), 0, {}, {}, false,
                false, 0, text, false, false, QString());
            QVERIFY(hub.writeToDisk());
        }
        const QString written = QString::fromUtf8(readFile(path));
        QVERIFY2(written.contains(QStringLiteral("<Title>%1</Title>").arg(element)), qPrintable(written));
        QVERIFY2(written.contains(QStringLiteral("<Version inheritVersionFrom=\"%1\">").arg(attribute)),
            qPrintable(written));

        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.packageInfo(QStringLiteral("p")).title, text);
        QCOMPARE(hub.packageInfo(QStringLiteral("p")).inheritVersionFrom, text);
    }

    // A saved record reads back as it was, and an unchanged record saved
    // again is written byte for byte as before.
    void saveRoundTrip_data()
    {
        QTest::addColumn<QStringList>("dependencies");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("readDescription");

        const QString d = QStringLiteral("d");
        QTest::newRow("one name") << QStringList{QStringLiteral("a")} << d << d;
        QTest::newRow("names and versions")
            << QStringList{QStringLiteral("a"), QStringLiteral("b:>=1.0"), QStringLiteral("c")}
            << d << d;
        // The blanks in front of b and c belong to the names and have to survive. With a comma and
        // one blank between names, as normalisedOnWrite() expects, the second name is preceded by
        // two blanks, of which only one is the separator's. A reader that trimmed all of them
        // would lose the other.
        QTest::newRow("leading blanks")
            << QStringList{QStringLiteral("a"), QStringLiteral(" b"), QStringLiteral("  c")}
            << d << d;
        // Parsers often drop text made of blanks alone as mere layout. Here it is the value itself
        // and must come back unchanged.
        QTest::newRow("description of blanks") << QStringList() << QStringLiteral(" \t\n ")
                                               << QStringLiteral(" \t\n ");
        QTest::newRow("blanks with carriage returns") << QStringList()
            << QStringLiteral(" \r\n\r ") << QStringLiteral(" \r\n\r ");
        QTest::newRow("carriage return in a text") << QStringList()
            << QStringLiteral("a\r\nb") << QStringLiteral("a\r\nb");
    }

    void saveRoundTrip()
    {
        QFETCH(QStringList, dependencies);
        QFETCH(QString, description);
        QFETCH(QString, readDescription);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(path);
            hub.addPackage(QStringLiteral("p"), QStringLiteral("1.0"), QStringLiteral("P"),
                {QStringLiteral("t"), false}, description, 0, dependencies, dependencies,
                false, false, 1, QString(), false, false, QString());
            QVERIFY(hub.writeToDisk());
        }
        const QByteArray written = readFile(path);

        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.packageInfo(QStringLiteral("p")).dependencies, dependencies);
        QCOMPARE(hub.packageInfo(QStringLiteral("p")).autoDependencies, dependencies);
        QCOMPARE(hub.packageInfo(QStringLiteral("p")).description, readDescription);
        // A hub without changes does not write at all, as writeWhenNeeded() shows. Adding q and
        // removing it again leaves the same packages but marks the record as modified, so the next
        // call really writes and the byte comparison means something.
        addSimple(hub, QStringLiteral("q"), QStringLiteral("1.0"));
        QVERIFY(hub.removePackage(QStringLiteral("q")));
        QVERIFY(hub.writeToDisk());
        QCOMPARE(readFile(path), written);
    }

    // Every text a component script can set reads back as it was, and the
    // other packages of the record with it. Only an element whose text XML
    // cannot hold as it is is written escaped.
    void oddText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("escaped");

        // Control characters other than tab, line feed and carriage return, lone surrogates and
        // U+FFFF are not allowed in XML 1.0, not even as character references. These rows
        // therefore expect the escaped form, and the plain rows must do without it.
        QTest::newRow("escape sequence") << QStringLiteral("red \x1b[31m, plain \x1b[0m") << true;
        QTest::newRow("form feed") << QStringLiteral("a\x0c") << true;
        QTest::newRow("zero and bell") << (QString(QChar(0)) + QStringLiteral("\a")) << true;
        QTest::newRow("line feed") << QStringLiteral("\n") << false;
        QTest::newRow("blank") << QStringLiteral(" ") << false;
        // This text merely looks like an escape sequence. It is written as it is, without the
        // mark, and the reader must not decode it into a control character.
        QTest::newRow("backslashes") << QStringLiteral("C:\\u001b\\") << false;
        QTest::newRow("lone surrogate") << (QStringLiteral("a") + QChar(0xdc00)) << true;
        QTest::newRow("U+FFFF") << QStringLiteral("\uffff") << true;
    }

    void oddText()
    {
        QFETCH(QString, text);
        QFETCH(bool, escaped);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(path);
            hub.setApplicationName(text);
            // The ordinary packages a and c surround the odd one, so that a text which broke the
            // record would also show in its neighbours.
            addSimple(hub, QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("A"));
            hub.addPackage(QStringLiteral("b"), text, text, {text, true}, text, 0, {}, {}, false, false,
                0, text, false, false, text);
            addSimple(hub, QStringLiteral("c"), QStringLiteral("1.0"), QStringLiteral("C"));
            QVERIFY(hub.writeToDisk());
        }

        LocalPackageHub hub;
        hub.setFileName(path);
        QCOMPARE(hub.error(), LocalPackageHub::NoError);
        QCOMPARE(hub.applicationName(), text);
        QCOMPARE(hub.packageNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        const LocalPackage read = hub.packageInfo(QStringLiteral("b"));
        for (const QString &field : {read.version, read.title, read.treeName.first, read.description,
                 read.inheritVersionFrom, read.contentSha1}) {
            QCOMPARE(field, text);
        }
        QVERIFY(read.treeName.second);
        QCOMPARE(hub.packageInfo(QStringLiteral("c")).title, QStringLiteral("C"));
        // The mark is searched for in the whole file. One escaped element is enough for true,
        // while false means that none of the elements holding the text carries it.
        QCOMPARE(readFile(path).contains(" escaped=\"true\""), escaped);
    }

    // A text the reader would refuse as too long is not written: the write
    // fails, naming it, and the record on disk stays as it was.
    void unreadableTextRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("written");

        const int bound = 1024 * 1024;
        // Each ampersand takes five characters in the file, so this text comes to five times the
        // bound there and is still accepted. What counts is the length after XML entities are
        // resolved.
        QTest::newRow("at the bound") << QString(bound, u'&') << true;
        QTest::newRow("past the bound") << QString(bound + 1, u'x') << false;
        // An escaped control character takes six characters. 1048576 / 6 + 1 is 174763 characters,
        // or 1048578 once escaped, two over the bound, though the text itself is far shorter. The
        // length has to be checked on the escaped form.
        QTest::newRow("past the bound escaped") << QString(bound / 6 + 1, QChar(0x1b)) << false;
    }

    void unreadableTextRefused()
    {
        QFETCH(QString, text);
        QFETCH(bool, written);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        const QByteArray old = record("<Package><Name>old</Name></Package>");
        QVERIFY(writeFile(path, old));
        LocalPackageHub hub;
        hub.setFileName(path);
        hub.addPackage(QStringLiteral("new"), QStringLiteral("1.0"), QStringLiteral("New"), {}, text, 0, {}, {},
            false, false, 0, QString(), false, false, QString());
        // The expected message must be announced before the write. It is announced only when a
        // refusal is due, because Qt Test fails a test whose announced message never arrives.
        if (!written) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                "^Cannot write \".*/components.xml\" : .*The Description of the component .*new.* "
                "is longer than 1048576 characters")));
        }
        QCOMPARE(hub.writeToDisk(), written);

        LocalPackageHub reread;
        reread.setFileName(path);
        QCOMPARE(reread.error(), LocalPackageHub::NoError);
        if (written) {
            QCOMPARE(reread.packageInfo(QStringLiteral("new")).description, text);
        } else {
            QCOMPARE(readFile(path), old);
            QCOMPARE(reread.packageNames(), QStringList{QStringLiteral("old")});
        }
    }

    void addPackage()
    {
        LocalPackageHub hub;
        hub.addPackage(QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("Title"),
            {QStringLiteral("t"), true}, QStringLiteral("d"), 5, {QStringLiteral("x")}, {}, true,
            false, 10, QString(), true, false, QStringLiteral("sha"));
        // A copy taken before the second call serves as the baseline. A first installation sets
        // the install date and leaves the update date null.
        LocalPackage added = hub.packageInfo(QStringLiteral("a"));
        QCOMPARE(added.installDate, QDate::currentDate());
        QVERIFY(added.lastUpdateDate.isNull());

        addSimple(hub, QStringLiteral("a"), QStringLiteral("2.0"), QStringLiteral("Other"));
        // Updating a known package changes its version and update date and nothing else. The new
        // title Other, the empty lists and the size of 0 in the second call are all ignored.
        LocalPackage expected = added;
        expected.version = QStringLiteral("2.0");
        expected.lastUpdateDate = QDate::currentDate();
        QCOMPARE(fields(hub.packageInfo(QStringLiteral("a"))), fields(expected));

        // An unknown name gives a package with an empty name and no error, so callers can tell a
        // miss by looking at the name.
        QVERIFY(hub.packageInfo(QStringLiteral("missing")).name.isEmpty());
        QVERIFY(!hub.removePackage(QStringLiteral("missing")));
        QVERIFY(hub.removePackage(QStringLiteral("a")));
        QCOMPARE(hub.packageInfoCount(), 0);
    }

    // What a write does to an existing, hand-written record.
    void writeWhenNeeded_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("rewritten");

        QTest::newRow("nothing") << QStringLiteral("nothing") << false;
        // Changing the application name alone does not count as a modification, so it reaches the
        // disk only together with a change to the packages.
        QTest::newRow("application name only") << QStringLiteral("applicationName") << false;
        QTest::newRow("remove a missing package") << QStringLiteral("removeMissing") << false;
        QTest::newRow("same file name") << QStringLiteral("sameFileName") << false;
        QTest::newRow("remove a package") << QStringLiteral("remove") << true;
        QTest::newRow("clear") << QStringLiteral("clear") << true;
        QTest::newRow("add, then the same file name") << QStringLiteral("addSameFileName") << true;
    }

    void writeWhenNeeded()
    {
        QFETCH(QString, change);
        QFETCH(bool, rewritten);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        // The hand-written layout indents by one blank, while the hub writes four. Any rewrite
        // therefore changes the bytes, even if the content were the same.
        const QByteArray original = record("<Package><Name>a</Name></Package>");
        QVERIFY(writeFile(path, original));
        LocalPackageHub hub;
        hub.setFileName(path);

        if (change == QLatin1String("applicationName")) {
            hub.setApplicationName(QStringLiteral("Other"));
        } else if (change == QLatin1String("removeMissing")) {
            hub.removePackage(QStringLiteral("b"));
        } else if (change == QLatin1String("sameFileName")) {
            hub.setFileName(path);
        } else if (change == QLatin1String("remove")) {
            hub.removePackage(QStringLiteral("a"));
        } else if (change == QLatin1String("clear")) {
            hub.clearPackageInfos();
        } else if (change == QLatin1String("addSameFileName")) {
            addSimple(hub, QStringLiteral("b"), QStringLiteral("1"));
            // Setting the name that is already set must not read the file again, since that would
            // drop the package just added and leave nothing to write.
            hub.setFileName(path);
        }
        QVERIFY(hub.writeToDisk());
        QCOMPARE(readFile(path) != original, rewritten);
        // An existing record that loses its last package is rewritten with its header and is not
        // deleted. This differs from noEmptyRecordCreated(), where no file existed to begin with.
        if (rewritten && hub.packageInfoCount() == 0) {
            QCOMPARE(readFile(path), QByteArray("<Packages>\n    <ApplicationName>App"
                "</ApplicationName>\n    <ApplicationVersion>1.0.0</ApplicationVersion>\n"
                "</Packages>\n"));
        }
    }

    void noEmptyRecordCreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            LocalPackageHub hub;
            hub.setFileName(path);
            addSimple(hub, QStringLiteral("a"), QStringLiteral("1"));
            QVERIFY(hub.removePackage(QStringLiteral("a")));
            // The write succeeds without creating anything: the hub is empty and there is no older
            // file whose packages would have to be taken out.
            QVERIFY(hub.writeToDisk());
            QVERIFY(!QFileInfo::exists(path));
            // No writeToDisk() follows this change. The second hub still finds b, so the
            // destructor at the end of the block has to save what is pending.
            addSimple(hub, QStringLiteral("b"), QStringLiteral("1"));
        }
        LocalPackageHub reread;
        reread.setFileName(path);
        QCOMPARE(reread.packageNames(), QStringList{QStringLiteral("b")});
    }

    void newFileNameDiscardsChanges()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.xml"));
        const QString second = dir.filePath(QStringLiteral("second.xml"));
        QVERIFY(writeFile(second, record("<Package><Name>s</Name></Package>")));
        LocalPackageHub hub;
        hub.setFileName(first);
        addSimple(hub, QStringLiteral("a"), QStringLiteral("1"));
        // Switching to another file loads that record and drops the unsaved package a. It neither
        // saves a to the first path nor carries it over to the second.
        hub.setFileName(second);
        QCOMPARE(hub.packageNames(), QStringList{QStringLiteral("s")});
        QVERIFY(hub.writeToDisk());
        QVERIFY(!QFileInfo::exists(first));
    }

    void normalisedOnWrite()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(writeFile(path, record("<Package><Name>a</Name><Dependencies>x, y,,z"
            "</Dependencies><LastUpdateDate>07.03.2024</LastUpdateDate></Package>"
            "<Package><Name>b</Name></Package>")));
        LocalPackageHub hub;
        hub.setFileName(path);
        // Removing b is only a means to mark the record as modified, so that the untouched package
        // a is written again in the hub's own form.
        QVERIFY(hub.removePackage(QStringLiteral("b")));
        QVERIFY(hub.writeToDisk());
        const QByteArray written = readFile(path);
        QVERIFY2(written.contains("<Dependencies>x, y, z</Dependencies>"), written.constData());
        // The date was not in ISO form and was read as null, so it comes out as an empty element.
        // The original text is lost with the first rewrite.
        QVERIFY2(written.contains("<LastUpdateDate></LastUpdateDate>"), written.constData());
    }

    // A failed write is reported and logged, keeps the record modified and
    // leaves the file as it was.
    void writeFailures_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("logged");

        QTest::newRow("missing directory") << QStringLiteral("missing/components.xml")
                                           << QStringLiteral("^Cannot write \".*/missing/components.xml\" : .+");
        QTest::newRow("rename over an append-only record") << QStringLiteral("components.xml")
                                                           << QStringLiteral("^Cannot write \".*/components.xml\" : .+");
    }

    void writeFailures()
    {
        QFETCH(QString, target);
        QFETCH(QString, logged);

        QTemporaryDir dir;
        const QString path = dir.filePath(target);
        // True for the target directly in the temporary directory, false for the one below
        // missing/. It separates the row with an old record to protect from the row where even the
        // directory is absent.
        const bool existing = QFileInfo(path).dir() == QDir(dir.path());
        const QByteArray old = record("<Package><Name>old</Name></Package>");
        if (existing)
            QVERIFY(writeFile(path, old));
        LocalPackageHub hub;
        hub.setFileName(path);
        addSimple(hub, QStringLiteral("a"), QStringLiteral("1"));

        // The flag is set only after the hub has read the record and is held in an optional so
        // that it can be lifted before the test ends. The object cannot be copied and is therefore
        // built in place. As it is declared after the directory it is destroyed first, also when
        // the test returns early.
        std::optional<AppendOnly> appendOnly;
        if (existing) {
            appendOnly.emplace(path);
            if (!appendOnly->isSet())
                QSKIP("This file system cannot make a file append-only.");
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        QVERIFY(!hub.writeToDisk());
        // The failed write may leave nothing behind: no temporary file beside the old record, and
        // no directory made for the missing path.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            existing ? QStringList{target} : QStringList());
        if (existing)
            QCOMPARE(readFile(path), old);

        // Still modified: once the way is clear the next write succeeds.
        appendOnly.reset();
        // Creates the missing directory in the first row and does nothing in the second, where it
        // already exists. After that both obstacles are gone.
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(path).path()));
        QVERIFY(hub.writeToDisk());
        LocalPackageHub reread;
        reread.setFileName(path);
        const QStringList names = existing
            ? QStringList{QStringLiteral("a"), QStringLiteral("old")}
            : QStringList{QStringLiteral("a")};
        QCOMPARE(reread.packageNames(), names);
    }

    // A write cut short by the file-size limit fails, and the old record stays.
    void shortWrite_data()
    {
        QTest::addColumn<int>("packages");
        QTest::addColumn<int>("limit");

        // A small record may fit into a buffer entirely, and then the limit is met only when that
        // buffer is flushed. The large one runs into it during the writing. Both failures have to
        // be noticed before the old record is replaced.
        QTest::newRow("record smaller than a write buffer") << 2 << 1000;
        QTest::newRow("large record") << 2000 << 100000;
    }

    void shortWrite()
    {
        QFETCH(int, packages);
        QFETCH(int, limit);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        const QByteArray old = record("<Package><Name>old</Name></Package>");
        QVERIFY(writeFile(path, old));

        // A file-size limit holds for a whole process, so the write runs in a child and the test's
        // own files are not affected.
        QProcess writer;
        writer.start(writerProgram(), {path, QString::number(packages), QStringLiteral("new"),
                                          QString::number(limit)});
        QVERIFY(writer.waitForFinished(60000));
        // Going past the limit raises a signal that ends a process by default. A normal exit shows
        // that the writer got the failure as an error and handled it.
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        const QByteArray log = writer.readAllStandardError();
        QVERIFY2(log.contains("Cannot write"), log.constData());
        QCOMPARE(writer.exitCode(), 1);
        QCOMPARE(readFile(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("components.xml")});
    }

    // Kills the writer after it has put bytes into its temporary file and
    // before that file replaced the record: the record still reads whole.
    void killedWriterLeavesRecordWhole()
    {
        // A record of this size takes long enough to write for the polling below to catch the
        // writer in the middle.
        const int packages = 10000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QProcess first;
        first.start(writerProgram(), {path, QString::number(packages), QStringLiteral("v0")});
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);

        int killedMidWrite = 0;
        for (int attempt = 1; attempt <= 10 && killedMidWrite == 0; ++attempt) {
            const QByteArray before = readFile(path);
            QProcess writer;
            // Each attempt writes a different version, so a completed write always changes the
            // file. With equal versions, a record that had already been replaced would look the
            // same as one the kill had spared.
            writer.start(writerProgram(), {path, QString::number(packages),
                                              QStringLiteral("v%1").arg(attempt)});
            QVERIFY(writer.waitForStarted());
            QElapsedTimer timer;
            timer.start();
            bool caught = false;
            // Polls every 200 microseconds until the temporary file has content. If the writer
            // finishes first, the loop ends with caught still false and the attempt does not
            // count, but the record is checked all the same.
            while (!(caught = writesTemporaryFile(writer.processId(), dir.path(), path))) {
                if (writer.waitForFinished(0))
                    break;
                QVERIFY2(timer.elapsed() < 60000, "The writer hangs.");
                QThread::usleep(200);
            }
            if (caught) {
                ::kill(pid_t(writer.processId()), SIGKILL);
                QVERIFY(writer.waitForFinished(10000));
                QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
                // The kill can also land after the new file has taken the record's place. Only
                // unchanged bytes prove that it came before, so only then is the goal reached and
                // the loop ends.
                if (readFile(path) == before)
                    ++killedMidWrite;
            }

            LocalPackageHub hub;
            hub.setFileName(path);
            QVERIFY2(hub.error() == LocalPackageHub::NoError, qPrintable(hub.errorString()));
            QCOMPARE(hub.packageInfoCount(), packages);
            QSet<QString> versions;
            for (const LocalPackage &package : hub.packageInfos())
                versions.insert(package.version);
            // One version across all the packages shows that the record comes from a single write,
            // whether the old or the new, and is not a mixture of two.
            QCOMPARE(versions.size(), 1);
        }
        // If none of the ten attempts hit the interval, the checks above have not covered what the
        // test is for, so it fails and does not pass unnoticed.
        QVERIFY2(killedMidWrite > 0, "No kill landed between the write and the rename.");
    }
};

KARVO_TEST(TstLocalPackageHub)
#include "tst_localpackagehub.moc"
