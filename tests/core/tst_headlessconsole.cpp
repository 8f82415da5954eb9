/*
 * Runs a separate probe program on a pseudo-terminal and checks the dialogue it holds when
 * licences are put to the user and when an install or a complete removal has to be confirmed. Each
 * data row lists the answers to type, the status the probe has to print and the texts that must
 * appear in order. runProbe() starts the probe, sends the answers, waits for the end and returns
 * the output; an empty result stands for failure, so the tests check for that first. The install
 * test works on a small repository of three components, the purge test on a recorded installation.
 */
#include "archivefixture.h"
#include "corefixture.h"
#include "headlessfixture.h"
#include "pseudoterminal.h"
#include "testregistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::PseudoTerminal;

namespace {

QString headlessProbe()
{
    // TOLVANE_BINARY_DIR has to be a string literal, since the compiler joins it with the rest of
    // the path.
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/core/headlessprobe/headlessprobe");
}

QByteArray licenseEntry(const QByteArray &name, const QByteArray &license, const QByteArray &priority)
{
    // Nothing is escaped, so the arguments must be valid XML as they are. The file name is fixed,
    // hence each component's archive needs a license.txt.
    return "<Name>" + name + "</Name><Licenses><License name=\"" + license + "\" file=\"license.txt\" "
        "priority=\"" + priority + "\"/></Licenses>";
}

QByteArray question(const QByteArray &license)
{
    // The closing quote belongs to the text: question("GPL") does not match a question about "GPL
    // (2)".
    return "You must accept the terms contained in the following license agreement before continuing "
           "with the installation: \"" + license + "\"";
}

// The texts must stand in the output in this order.
bool inOrder(const QByteArray &output, const QList<QByteArray> &texts)
{
    qsizetype from = 0;
    for (const QByteArray &text : texts) {
        from = output.indexOf(text, from);
        // A miss must end the search, because indexOf() would count a start of -1 from the end of
        // the output.
        if (from < 0)
            return false;
        // Going on behind the match means that a text listed twice must also be printed twice.
        from += text.size();
    }
    return true;
}

// Types the answers; an answer "EOF" ends the input.
bool answer(PseudoTerminal *terminal, const QList<QByteArray> &answers)
{
    for (const QByteArray &answer : answers) {
        // Inside the loop "answer" is the list item, not this function. The end of input is sent
        // without a newline, and the first failed send stops the typing.
        if (!(answer == "EOF" ? terminal->sendEndOfInput() : terminal->write(answer + '\n')))
            return false;
    }
    return true;
}

// Runs the probe on a console, types the answers and returns what it printed,
// after checking that it ended with the status.
QByteArray runProbe(const QStringList &arguments, const QList<QByteArray> &answers, int status)
{
    PseudoTerminal terminal;
    // The order matters: nothing is typed unless the probe has started, and the wait begins only
    // once all answers are sent.
    if (!terminal.start(headlessProbe(), arguments) || !answer(&terminal, answers)
            || !terminal.waitForFinished()) {
        qWarning() << "The probe did not finish:" << terminal.output();
        return QByteArray();
    }
    const QByteArray output = terminal.output();
    // Two results are checked: the process has to exit with 0 even when the user declines, while
    // the outcome of the operation, such as 3, is read from the printed "status=3".
    if (terminal.exitCode() != 0 || !output.contains("status=" + QByteArray::number(status))) {
        qWarning() << "The probe ended with" << terminal.exitCode() << output;
        return QByteArray();
    }
    return output;
}

} // namespace

class tst_HeadlessConsole : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before install() and then runs install() once per row. A row must stream
    // its values in the order and with the exact types of the columns.
    void install_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("acceptLicenses");
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("printed");

        const QStringList a{ "a" };
        QTest::newRow("accept, yes") << a << false << QList<QByteArray>{ "a", "y" } << 0
            << QList<QByteArray>{ question("GPL"), "Accept|Reject|Show", "License \"GPL\" accepted by user.",
                   "Do you want to continue?", "Yes|No", "Components installed successfully" };
        // Showing the text does not settle the question, so a second answer is needed for the same
        // licence before "n" reaches the confirmation. The mixed case shows that capitals are
        // accepted too.
        QTest::newRow("show, accept, no") << a << false << QList<QByteArray>{ "S", "ACCEPT", "n" } << 3
            << QList<QByteArray>{ question("GPL"), "GPL of a", "License \"GPL\" accepted by user.",
                   "Installation aborted." };
        QTest::newRow("reject") << a << false << QList<QByteArray>{ "r" } << 3
            << QList<QByteArray>{ "License \"GPL\" not accepted by user. Aborting." };
        QTest::newRow("end of input at a licence") << a << false << QList<QByteArray>{ "EOF" } << 3
            << QList<QByteArray>{ "End of input, taken as: \"Reject\"",
                   "License \"GPL\" not accepted by user. Aborting." };
        // The blank is not trimmed: " a" is reported as unknown and the question stays open, so
        // "A" accepts the licence and "Y" confirms.
        QTest::newRow("a blank makes an answer unknown") << a << false
            << QList<QByteArray>{ " a", "A", "Y" } << 0
            << QList<QByteArray>{ "Unknown answer: \" a\"", "License \"GPL\" accepted by user.",
                   "Components installed successfully" };
        QTest::newRow("licences accepted by option") << a << true << QList<QByteArray>{ "YES" } << 0
            << QList<QByteArray>{ "License \"GPL\" accepted by user.", "Do you want to continue?",
                   "Components installed successfully" };
        QTest::newRow("end of input at the confirmation") << a << true << QList<QByteArray>{ "EOF" } << 3
            << QList<QByteArray>{ "End of input, taken as: \"No\"", "Installation aborted." };
        // Both a and c bring a "GPL" with priority 9 but different texts, so one is asked as "GPL
        // (2)"; MIT from b, with priority 10, follows. The names are passed as c, b, a to show
        // that their order does not decide this.
        QTest::newRow("priority texts, then names; another text under a name")
            << QStringList{ "c", "b", "a" } << false << QList<QByteArray>{ "a", "a", "a", "y" } << 0
            << QList<QByteArray>{ question("GPL"), question("GPL (2)"), question("MIT"),
                   "Components installed successfully" };
    }

    // Priority 9 sorts after 10 as a text, so it is asked first.
    void install()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, acceptLicenses);
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, printed);

        // The folder is deleted with its content at the end of the scope, so it must outlive the
        // probe, which works on paths inside it.
        QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repo"));
        QVERIFY(KarvoTest::writeCatalogue(repository, { licenseEntry("a", "GPL", "9"),
            licenseEntry("b", "MIT", "10"), licenseEntry("c", "GPL", "9") }));
        // Success is an empty string; comparing it instead of testing it puts any returned text
        // into the failure message.
        QCOMPARE(KarvoTest::writeMetaArchive(repository, QStringLiteral("a"), { { "license.txt", "GPL of a" } }), QString());
        QCOMPARE(KarvoTest::writeMetaArchive(repository, QStringLiteral("b"), { { "license.txt", "MIT of b" } }), QString());
        QCOMPARE(KarvoTest::writeMetaArchive(repository, QStringLiteral("c"), { { "license.txt", "GPL of c" } }), QString());

        QStringList arguments{ QStringLiteral("install"), dir.filePath(QStringLiteral("target")), repository,
            dir.filePath(QStringLiteral("cache")) };
        if (acceptLicenses)
            arguments.append(QStringLiteral("accept"));
        // The component names go last, behind the optional "accept".
        const QByteArray output = runProbe(arguments + names, answers, status);
        QVERIFY(!output.isEmpty());
        QVERIFY2(inOrder(output, printed), output.constData());
        // Every row installs a licensed component, so the choice must show up exactly when the
        // option is not given.
        QCOMPARE(output.contains("Accept|Reject|Show"), !acceptLicenses);
    }

    void purge_data()
    {
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("printed");

        const int canceled = 3;
        QTest::newRow("no") << QList<QByteArray>{ "n" } << canceled
                            << QList<QByteArray>{ "Complete uninstallation was chosen.", "Do you want to continue?",
                                   "Uninstallation aborted." };
        // Only the question is expected in the output here; that the removal took place is checked
        // on the disk in purge().
        QTest::newRow("yes in capitals") << QList<QByteArray>{ "YES" } << 0
                                         << QList<QByteArray>{ "Do you want to continue?" };
        QTest::newRow("end of input") << QList<QByteArray>{ "EOF" } << canceled
                                      << QList<QByteArray>{ "End of input, taken as: \"No\"",
                                             "Uninstallation aborted." };
    }

    void purge()
    {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, printed);

        KarvoTest::CoreFixture fixture;
        QVERIFY(fixture.recordInstalled({ { "a", {} } }));
        const QString record = fixture.targetDir() + QLatin1String("/components.xml");

        const QByteArray output = runProbe({ QStringLiteral("purge"), fixture.targetDir() }, answers, status);
        QVERIFY(!output.isEmpty());
        QVERIFY2(inOrder(output, printed), output.constData());
        // The record tells whether anything was removed: with status 3 components.xml must still
        // be there, with 0 it must be gone.
        QCOMPARE(QFile::exists(record), status != 0);
    }
};

KARVO_TEST(tst_HeadlessConsole)

#include "tst_headlessconsole.moc"
