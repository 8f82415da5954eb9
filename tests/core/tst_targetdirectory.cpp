/*
 * Checks which target directories PackageManagerCore refuses, in two stages. targetDirWarning
 * judges the path and returns a warning, empty when the path is acceptable;
 * installationAllowedToDirectory looks at what is on disk and may show message boxes.
 * DirectoryBoxAnswers answers those boxes in advance, and shownBoxes recovers from the captured
 * log which ones appeared. One embedded configuration serves the tests that create a core in this
 * process, while blankInPath leaves its check to a helper program.
 */
#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/messageboxhandler.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Karvo::MessageBoxHandler;
using Karvo::PackageManagerCore;
using KarvoTest::EmbeddedConfig;

namespace {

// Compared word for word with the core's warnings. Here %1 takes the directory as the core prints
// it; in the next text it takes the offending character.
const QString Forbidden = QStringLiteral(
    "As the install directory is completely deleted on uninstall, installing in %1 is forbidden.");
const QString MustNotContain = QStringLiteral(
    "The installation path must not contain \"%1\", please specify a valid directory.");

// DirectoryBoxAnswers picks these by position, so the order is fixed: index 1 must remain the
// overwrite question.
const QStringList BoxIdentifiers = { QStringLiteral("TargetDirectoryInUse"),
    QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("WrongTargetDirectory") };

// Answers the directory boxes while it lives. The handler cannot forget an
// answer, so at the end each gets one that no box offers: the box then
// falls back to its default button.
class DirectoryBoxAnswers
{
public:
    // The other two boxes get the same Ok in each row, so overwrite is the only answer that can
    // change the outcome.
    explicit DirectoryBoxAnswers(QMessageBox::StandardButton overwrite)
    {
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        handler->setAutomaticAnswer(BoxIdentifiers.at(0), QMessageBox::Ok);
        handler->setAutomaticAnswer(BoxIdentifiers.at(1), overwrite);
        handler->setAutomaticAnswer(BoxIdentifiers.at(2), QMessageBox::Ok);
    }
    ~DirectoryBoxAnswers()
    {
        for (const QString &identifier : BoxIdentifiers)
            MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::NoButton);
    }
};

// The identifiers of the boxes shown, from the handler's log lines.
QStringList shownBoxes(const QStringList &messages)
{
    QStringList shown;
    for (const QString &message : messages) {
        // Without a separator, section returns the whole message. The next line therefore also
        // asks for the separator, so that a log line made of an identifier alone is not counted.
        // Repeats are kept, and a box shown twice fails the comparison.
        const QString identifier = message.section(QLatin1String(" : "), 0, 0);
        if (message.contains(QLatin1String(" : ")) && BoxIdentifiers.contains(identifier))
            shown.append(identifier);
    }
    return shown;
}

// Runs the helper program with the setting and the path, and returns what it prints after the
// first equals sign. Output such as name=text gives text, and name= gives an empty string, which
// means no warning.
QString probeWarning(const QString &allowSpaceInPath, const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral(TOLVANE_BINARY_DIR "/tests/core/serviceprobe/serviceprobe"),
        { QStringLiteral("targetdir"), allowSpaceInPath, path });
    // A helper that does not start, finish in time or exit with 0 gives a text that no row
    // expects. An empty string here would pass the row that expects no warning.
    if (!probe.waitForFinished() || probe.exitCode() != 0)
        return QStringLiteral("probe failed: ") + QString::fromUtf8(probe.readAllStandardError());
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().section(QLatin1Char('='), 1);
}

} // namespace

class tst_TargetDirectory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The tool name matters later: the installation fixture is recognised by a file called
        // keeper in the target directory.
        m_config.reset(new EmbeddedConfig(KarvoTest::installerConfig(
            QStringLiteral("<MaintenanceToolName>keeper</MaintenanceToolName>"))));
        QVERIFY2(m_config->isValid(), qPrintable(m_config->errorString()));
    }

    void cleanupTestCase()
    {
        m_config.reset();
    }

    void targetDirWarning_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("warning");

        QTest::newRow("empty") << QString()
                               << QStringLiteral("The installation path cannot be empty, please specify a valid directory.");
        QTest::newRow("relative") << QStringLiteral("opt/app")
                                  << QStringLiteral("The installation path cannot be relative, please specify an absolute path.");
        QTest::newRow("root") << QStringLiteral("/") << Forbidden.arg(QStringLiteral("/"));
        // The path cleans to the root, and the warning shows the cleaned form, not the one passed
        // in.
        QTest::newRow("root, not clean") << QStringLiteral("/usr/..") << Forbidden.arg(QStringLiteral("/"));
        // The warning names the home directory with links resolved. canonicalPath is empty for a
        // directory that does not exist, so the test skips this row in that case.
        QTest::newRow("home") << QDir::homePath() << Forbidden.arg(QDir(QDir::homePath()).canonicalPath());
        QTest::newRow("hash") << QStringLiteral("/opt/app#1") << MustNotContain.arg(QLatin1Char('#'));
        QTest::newRow("backslash") << QStringLiteral("/opt/a\\b") << MustNotContain.arg(QLatin1Char('\\'));
        QTest::newRow("non-ASCII") << QStringLiteral("/opt/caf\u00e9")
                                   << QStringLiteral("The path or installation directory contains non ASCII characters. "
                                                     "This is currently not supported! Please choose a different path "
                                                     "or installation directory.");
        // Hyphen, underscore, dot and digits are accepted, and the directory need not exist.
        QTest::newRow("allowed") << QStringLiteral("/opt/no-such-app_1.0") << QString();
    }

    void targetDirWarning()
    {
        QFETCH(QString, path);
        if (path == QDir::homePath() && !QDir(path).exists())
            QSKIP("The home directory does not exist.");
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        QTEST(core->targetDirWarning(path), "warning");
    }

    // The character test is built once per process, from the settings of its
    // first use: each row runs in a process of its own.
    void blankInPath_data()
    {
        QTest::addColumn<QString>("allowSpaceInPath");
        QTest::addColumn<QString>("warning");

        QTest::newRow("blanks forbidden") << QStringLiteral("false") << MustNotContain.arg(QLatin1Char(' '));
        QTest::newRow("blanks allowed") << QStringLiteral("true") << QString();
    }

    void blankInPath()
    {
        QFETCH(QString, allowSpaceInPath);
        QTEST(probeWarning(allowSpaceInPath, QStringLiteral("/opt/my app")), "warning");
    }

    void installationAllowedToDirectory_data()
    {
        // Names what the test puts at the target path before asking. There is no branch for
        // "missing", so nothing is created.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QMessageBox::StandardButton>("overwrite");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("allowed");

        const QStringList none;
        const QStringList overwrite = { QStringLiteral("OverwriteTargetDirectory") };
        QTest::newRow("missing") << QStringLiteral("missing") << QMessageBox::No << none << true;
        QTest::newRow("empty directory") << QStringLiteral("empty") << QMessageBox::No << none << true;
        // A hidden entry is enough to make the directory count as non-empty, so the overwrite
        // question comes up as it does for ordinary files.
        QTest::newRow("hidden entry only, declined") << QStringLiteral("hidden") << QMessageBox::No << overwrite << false;
        QTest::newRow("hidden entry only, accepted") << QStringLiteral("hidden") << QMessageBox::Yes << overwrite << true;
        QTest::newRow("other files, declined") << QStringLiteral("files") << QMessageBox::No << overwrite << false;
        QTest::newRow("other files, accepted") << QStringLiteral("files") << QMessageBox::Yes << overwrite << true;
        // Yes would permit overwriting, but an existing installation is refused without that
        // question being asked.
        QTest::newRow("an installation") << QStringLiteral("installation") << QMessageBox::Yes
                                         << QStringList { QStringLiteral("TargetDirectoryInUse") } << false;
        QTest::newRow("a file") << QStringLiteral("file") << QMessageBox::Yes
                                << QStringList { QStringLiteral("WrongTargetDirectory") } << false;
        // The link is treated like the file it points to, with the same box and the same refusal.
        QTest::newRow("a link to a file") << QStringLiteral("link") << QMessageBox::Yes
                                          << QStringList { QStringLiteral("WrongTargetDirectory") } << false;
    }

    void installationAllowedToDirectory()
    {
        QFETCH(QString, fixture);
        QFETCH(QMessageBox::StandardButton, overwrite);

        QTemporaryDir root;
        // The target lies below the temporary directory, so it can be absent, a file or a link.
        const QString target = root.filePath(QStringLiteral("target"));
        if (fixture == QLatin1String("empty"))
            QVERIFY(QDir().mkdir(target));
        else if (fixture == QLatin1String("hidden"))
            QVERIFY(QDir().mkpath(target + QLatin1String("/.config")));
        else if (fixture == QLatin1String("files"))
            QVERIFY(KarvoTest::writeFile(target + QLatin1String("/readme.txt")));
        else if (fixture == QLatin1String("installation"))
            QVERIFY(KarvoTest::writeFile(target + QLatin1String("/keeper")));
        else if (fixture == QLatin1String("file"))
            QVERIFY(KarvoTest::writeFile(target));
        else if (fixture == QLatin1String("link"))
            QVERIFY(KarvoTest::writeFile(root.filePath(QStringLiteral("file"))) && QFile::link(root.filePath(QStringLiteral("file")), target));

        auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        const DirectoryBoxAnswers answers(overwrite);
        // Starts after the set-up and just before the call, so the log read below holds the boxes
        // of this one call.
        KarvoTest::LogCapture capture;
        QTEST(core->installationAllowedToDirectory(target), "allowed");
        QTEST(shownBoxes(capture.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"))), "boxes");
    }

private:
    // Set only between initTestCase and cleanupTestCase, so a test that needs the configuration
    // must create its core within that time.
    std::unique_ptr<EmbeddedConfig> m_config;
};

KARVO_TEST(tst_TargetDirectory)
#include "tst_targetdirectory.moc"
