#include "testregistry.h"

#include <common/loggingutils.h>
#include <updater/localpackage.h>
#include <updater/update.h>

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <iostream>

#include <unistd.h>

using Karvo::LoggingHandler;

namespace {

// Standard output goes to a temporary file until take().
class StdoutCapture
{
public:
    // Both output buffers are flushed first, so that text printed earlier goes to the real output
    // and not into the file. If the file cannot be opened, nothing is redirected, m_saved stays -1
    // and take() returns an empty array.
    StdoutCapture()
    {
        if (!m_file.open())
            return;
        std::cout.flush();
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }

    // Restores standard output when a scope is left without take(); after take() it does nothing.
    ~StdoutCapture()
    {
        take();
    }

    // Ends the capture and returns what was printed. A second call finds m_saved at -1 and returns
    // an empty array. Used inside QCOMPARE, it puts the real output back before a mismatch is
    // reported, so the report does not land in the file.
    QByteArray take()
    {
        if (m_saved < 0)
            return QByteArray();
        // Text still in the buffers belongs to the capture, so it must be flushed before the
        // descriptor is switched back.
        std::cout.flush();
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
        // The redirected descriptor shares its offset with the file, so the writes have left it at
        // the end.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    // A copy of the real standard output while the capture runs, otherwise -1.
    int m_saved = -1;
};

// The handler is moved by repeated setVerbose() calls, down or up, until it reports the level
// asked for. A level it cannot reach would keep the loop running.
void setVerbosity(int level)
{
    LoggingHandler &handler = LoggingHandler::instance();
    while (handler.verboseLevel() > level)
        handler.setVerbose(false);
    while (handler.verboseLevel() < level)
        handler.setVerbose(true);
}

// The least a component offers the listing: its value store.
struct Component
{
    // The sole data member, so tests can fill it with nested braces and no constructor.
    QHash<QString, QString> values;

    QString value(const QString &key, const QString &defaultValue) const
    {
        return values.value(key, defaultValue);
    }
};

struct Alias
{
    // A key that is not set gives an empty string, here and in the accessors below.
    QString name() const { return values.value(QStringLiteral("Name")); }
    QString displayName() const { return values.value(QStringLiteral("DisplayName")); }
    QString description() const { return values.value(QStringLiteral("Description")); }
    QString version() const { return values.value(QStringLiteral("Version")); }
    QString value(const QString &key, const QString &defaultValue) const
    {
        return values.value(key, defaultValue);
    }

    QHash<QString, QString> values;
};

// The second argument becomes the "Components:" line of the listing. No required aliases or
// optional components are set, so those two lines come out with an empty value.
Alias alias(const char *name, const char *required)
{
    const QString text = QString::fromLatin1(name);
    return Alias{ { { QStringLiteral("Name"), text },
        { QStringLiteral("DisplayName"), text + QStringLiteral(" display") },
        { QStringLiteral("Description"), text + QStringLiteral(" described") },
        { QStringLiteral("Version"), QStringLiteral("1.0") },
        { QStringLiteral("Virtual"), QStringLiteral("true") },
        { QStringLiteral("RequiredComponents"), QString::fromLatin1(required) },
        { QStringLiteral("OptionalAliases"), QStringLiteral("x, y") } } };
}

// The package source is the same for each update, so two updates differ only in the values passed
// in.
ZvUpdater::Update update(const QVariantHash &values)
{
    return ZvUpdater::Update(Karvo::PackageSource{ QUrl(QStringLiteral("file:///repo")), 0, false },
        ZvUpdater::UpdateInfo{ values });
}

// Each part gets a newline, the last one too. An empty part gives a blank line, and an empty list
// gives no text at all.
QByteArray lines(const QList<QByteArray> &parts)
{
    QByteArray text;
    for (const QByteArray &part : parts)
        text += part + '\n';
    return text;
}

const QByteArray declaration = "<?xml version=\"1.0\"?>";

} // namespace

class TstListings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each row, even a failed one. The tests that set no level themselves
    // count on it.
    void cleanup()
    {
        setVerbosity(0);
    }

    void updateInformation_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("empty") << 0 << lines({ declaration, "<updates/>" });
        // The attribute "id" comes from the key Name, while "name" comes from DisplayName. The
        // ampersand and the quotes must be escaped, and missing values give empty attributes, not
        // absent ones.
        QTest::newRow("two") << 2 << lines({ declaration, "<updates>",
            "    <update name=\"Editor &amp; &quot;tools&quot;\" version=\"2.0\" size=\"1024\" id=\"org.editor\"/>",
            "    <update name=\"\" version=\"\" size=\"\" id=\"\"/>",
            "</updates>" });
    }

    void updateInformation()
    {
        QFETCH(int, count);
        QFETCH(QByteArray, expected);

        Component editor{ { { QStringLiteral("DisplayName"), QStringLiteral("Editor & \"tools\"") },
            { QStringLiteral("Version"), QStringLiteral("2.0") },
            { QStringLiteral("UncompressedSize"), QStringLiteral("1024") },
            { QStringLiteral("Name"), QStringLiteral("org.editor") } } };
        Component empty;
        // A count of 0 gives an empty list and 2 gives both components. The list holds pointers,
        // so the components must outlive the printing.
        const QList<Component *> components = QList<Component *>{ &editor, &empty }.mid(0, count);

        // This listing has to be the same at levels 0, 1 and 2. Each pass has its own capture,
        // which ends with the pass.
        for (int level = 0; level <= 2; ++level) {
            setVerbosity(level);
            StdoutCapture capture;
            LoggingHandler::instance().printUpdateInformation(components);
            QCOMPARE(capture.take(), expected);
        }
    }

    void localPackageInformation_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("expected");

        // Levels 0 and 1 share this short form; the further attributes start at level 2.
        const QByteArray brief = lines({ declaration, "<localpackages>",
            "    <package name=\"A\" displayname=\"Title A\" version=\"1.0\"/>",
            "    <package name=\"B\" displayname=\"\" version=\"\"/>",
            "</localpackages>" });
        QTest::newRow("level 0") << 0 << brief;
        QTest::newRow("level 1") << 1 << brief;
        // The first package shows the joined lists, the escaped ">" and the dates as text. The
        // second has nothing but a name, so it pins down what unset fields print: empty text, 0 or
        // false.
        QTest::newRow("level 2") << 2 << lines({ declaration, "<localpackages>",
            "    <package name=\"A\" displayname=\"Title A\" version=\"1.0\" description=\"About A\""
            " sortingPriority=\"-3\" treeName=\"root.A\" moveChildren=\"true\""
            " dependencies=\"B,C:&gt;=1.0\" autoDependencies=\"D\" virtual=\"true\""
            " forcedInstallation=\"false\" checkable=\"true\" uncompressedSize=\"18446744073709551615\""
            " installDate=\"Mon Jan 1 2024\" lastUpdateDate=\"Fri Mar 1 2024\"/>",
            "    <package name=\"B\" displayname=\"\" version=\"\" description=\"\""
            " sortingPriority=\"0\" treeName=\"\" moveChildren=\"false\" dependencies=\"\""
            " autoDependencies=\"\" virtual=\"false\" forcedInstallation=\"false\""
            " checkable=\"false\" uncompressedSize=\"0\" installDate=\"\" lastUpdateDate=\"\"/>",
            "</localpackages>" });
    }

    void localPackageInformation()
    {
        QFETCH(int, level);
        QFETCH(QByteArray, expected);

        ZvUpdater::LocalPackage a;
        a.name = QStringLiteral("A");
        a.title = QStringLiteral("Title A");
        a.version = QStringLiteral("1.0");
        a.description = QStringLiteral("About A");
        a.sortingPriority = -3;
        a.treeName = { QStringLiteral("root.A"), true };
        a.dependencies = QStringList{ "B", "C:>=1.0" };
        a.autoDependencies = QStringList{ "D" };
        a.virtualPackage = true;
        a.checkable = true;
        // The largest 64-bit value, 18446744073709551615, would come out wrong if the size passed
        // through a signed or narrower type.
        a.uncompressedSize = std::numeric_limits<quint64>::max();
        a.installDate = QDate(2024, 1, 1);
        a.lastUpdateDate = QDate(2024, 3, 1);
        ZvUpdater::LocalPackage b;
        b.name = QStringLiteral("B");

        setVerbosity(level);
        StdoutCapture capture;
        LoggingHandler::instance().printLocalPackageInformation({ a, b });
        QCOMPARE(capture.take(), expected);
    }

    void emptyLocalPackageInformation()
    {
        StdoutCapture capture;
        LoggingHandler::instance().printLocalPackageInformation({});
        // With no packages the root element closes itself instead of opening and closing on
        // separate lines.
        QCOMPARE(capture.take(), lines({ declaration, "<localpackages/>" }));
    }

    void packageInformation_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("expected");

        // The attribute installedVersion is left out altogether when no installed package matches,
        // unlike other missing values, which are printed empty.
        const QByteArray brief = lines({ declaration, "<availablepackages>",
            "    <package name=\"A\" displayname=\"Package A\" version=\"2.0\" installedVersion=\"1.0\"/>",
            "    <package name=\"a\" displayname=\"\" version=\"1.0\"/>",
            "</availablepackages>" });
        QTest::newRow("level 0") << 0 << brief;
        QTest::newRow("level 1") << 1 << brief;
        // The licences are held as a hash and not as text, and the expected attribute is empty.
        // For the second update unset flags print as empty text, not as "false" as in the local
        // package listing.
        QTest::newRow("level 2") << 2 << lines({ declaration, "<availablepackages>",
            "    <package name=\"A\" displayname=\"Package A\" version=\"2.0\" installedVersion=\"1.0\""
            " description=\"&lt;b&gt;bold&lt;/b&gt;\" treeName=\"root.A\" moveChildren=\"true\""
            " dependencies=\"B, C\" autoDependencies=\"D\" virtual=\"false\""
            " forcedInstallation=\"false\" checkable=\"true\" default=\"true\" essential=\"false\""
            " forcedUpdate=\"false\" compressedsize=\"10\" uncompressedsize=\"40\""
            " releaseDate=\"2024-01-01\" downloadableArchives=\"data.7z\" licenses=\"\""
            " script=\"\" sortingPriority=\"5\" replaces=\"Old\" requiresAdminRights=\"true\"/>",
            "    <package name=\"a\" displayname=\"\" version=\"1.0\" description=\"\" treeName=\"\""
            " moveChildren=\"false\" dependencies=\"\" autoDependencies=\"\" virtual=\"\""
            " forcedInstallation=\"\" checkable=\"\" default=\"\" essential=\"\" forcedUpdate=\"\""
            " compressedsize=\"\" uncompressedsize=\"\" releaseDate=\"\" downloadableArchives=\"\""
            " licenses=\"\" script=\"\" sortingPriority=\"\" replaces=\"\" requiresAdminRights=\"\"/>",
            "</availablepackages>" });
    }

    void packageInformation()
    {
        QFETCH(int, level);
        QFETCH(QByteArray, expected);

        // TreeName holds a pair, which the listing splits into treeName and moveChildren. The
        // flags and sizes are given as strings and appear unchanged.
        ZvUpdater::Update a = update({ { QStringLiteral("Name"), QStringLiteral("A") },
            { QStringLiteral("DisplayName"), QStringLiteral("Package A") },
            { QStringLiteral("Version"), QStringLiteral("2.0") },
            { QStringLiteral("Description"), QStringLiteral("<b>bold</b>") },
            { QStringLiteral("TreeName"),
                QVariant::fromValue(QPair<QString, bool>(QStringLiteral("root.A"), true)) },
            { QStringLiteral("Dependencies"), QStringLiteral("B, C") },
            { QStringLiteral("AutoDependOn"), QStringLiteral("D") },
            { QStringLiteral("Virtual"), QStringLiteral("false") },
            { QStringLiteral("ForcedInstallation"), QStringLiteral("false") },
            { QStringLiteral("Checkable"), QStringLiteral("true") },
            { QStringLiteral("Default"), QStringLiteral("true") },
            { QStringLiteral("Essential"), QStringLiteral("false") },
            { QStringLiteral("ForcedUpdate"), QStringLiteral("false") },
            { QStringLiteral("CompressedSize"), QStringLiteral("10") },
            { QStringLiteral("UncompressedSize"), QStringLiteral("40") },
            { QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-01") },
            { QStringLiteral("DownloadableArchives"), QStringLiteral("data.7z") },
            { QStringLiteral("Licenses"), QVariantHash{ { QStringLiteral("L"), QVariantMap() } } },
            { QStringLiteral("SortingPriority"), QStringLiteral("5") },
            { QStringLiteral("Replaces"), QStringLiteral("Old") },
            { QStringLiteral("RequiresAdminRights"), QStringLiteral("true") } });
        // Names match case-sensitively: "a" is not the installed "A".
        ZvUpdater::Update lower = update({ { QStringLiteral("Name"), QStringLiteral("a") },
            { QStringLiteral("Version"), QStringLiteral("1.0") } });

        ZvUpdater::LocalPackage installed;
        installed.name = QStringLiteral("A");
        installed.version = QStringLiteral("1.0");

        setVerbosity(level);
        StdoutCapture capture;
        // The installed packages are handed over keyed by name. The updates are passed as
        // pointers, so both must live until the call returns.
        LoggingHandler::instance().printPackageInformation({ &a, &lower },
            { { installed.name, installed } });
        QCOMPARE(capture.take(), expected);
    }

    void aliasInformation_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray separator(40, '=');
        // Builds the expected lines for one alias. The values mirror what alias() stores, and the
        // component names "b1, b2" for "b" mirror the argument made in aliasInformation(), so
        // these places have to change together.
        auto block = [](const char *name, bool withVirtual) {
            QList<QByteArray> block{ QByteArray("Name: ") + name,
                QByteArray("Display name: ") + name + " display",
                QByteArray("Description: ") + name + " described", "Version: 1.0" };
            if (withVirtual)
                block.append("Virtual: true");
            block += QList<QByteArray>{ QByteArray("Components: ") + name + "1, " + name + "2",
                "Required aliases: ", "Optional components: ", "Optional aliases: x, y" };
            return block;
        };

        // Even without aliases the listing prints its leading newline; the empty first part in the
        // rows below stands for the same one.
        QTest::newRow("none") << 0 << QStringList() << QByteArray("\n");
        QTest::newRow("one") << 0 << QStringList{ "b" } << lines(QList<QByteArray>{ "" }
            + block("b", false));
        // The input order b, A, a must come out as A, a, b. The separator stands between blocks
        // only, not after the last.
        QTest::newRow("sorted, level 1") << 1 << QStringList{ "b", "A", "a" }
            << lines(QList<QByteArray>{ "" } + block("A", false) + QList<QByteArray>{ separator }
                + block("a", false) + QList<QByteArray>{ separator } + block("b", false));
        // The "Virtual:" line appears from level 2 on.
        QTest::newRow("level 2") << 2 << QStringList{ "b", "A" }
            << lines(QList<QByteArray>{ "" } + block("A", true) + QList<QByteArray>{ separator }
                + block("b", true));
    }

    void aliasInformation()
    {
        QFETCH(int, level);
        QFETCH(QStringList, names);
        QFETCH(QByteArray, expected);

        QList<Alias> aliases;
        for (const QString &name : std::as_const(names)) {
            // The named array keeps its bytes alive while alias() reads them through a plain
            // pointer.
            const QByteArray latin = name.toLatin1();
            aliases.append(alias(latin.constData(), (latin + "1, " + latin + "2").constData()));
        }
        // Pointers are taken only once the list is complete, since a later append could move the
        // elements and leave them dangling.
        QList<Alias *> pointers;
        for (Alias &alias : aliases)
            pointers.append(&alias);

        setVerbosity(level);
        StdoutCapture capture;
        LoggingHandler::instance().printAliasInformation(pointers);
        QCOMPARE(capture.take(), expected);
    }

    // The listings are written in the local 8-bit encoding, like every other
    // console text.
    void localEncoding()
    {
        Component component{ { { QStringLiteral("Name"), QStringLiteral("caf\u00e9") } } };
        StdoutCapture capture;
        LoggingHandler::instance().printUpdateInformation(QList<Component *>{ &component });
        // The expected text goes through the same kind of conversion, so the check follows the
        // locale of the run. Only this attribute is looked for, as the layout is covered by
        // updateInformation().
        QVERIFY(capture.take().contains(QStringLiteral("id=\"caf\u00e9\"").toLocal8Bit()));
    }
};

KARVO_TEST(TstListings)
#include "tst_listings.moc"
