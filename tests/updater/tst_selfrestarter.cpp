/*
 * Checks that destroying a SelfRestarter starts its program again when a restart on quit was
 * requested. The static functions act on the restarter that was created last, and its destructor
 * does the launch. The program is a shell script that leaves a marker file, for which the test
 * waits.
 */
#include "fixturefiles.h"
#include "testregistry.h"

#include <updater/selfrestarter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::readFile;
using KarvoTest::writeFile;

class TstSelfRestarter : public QObject
{
    Q_OBJECT

private slots:
    void withoutRestarter()
    {
        // With no restarter alive the request is dropped, so reading it back gives false.
        SelfRestarter::setRestartOnQuit(true);
        QVERIFY(!SelfRestarter::restartOnQuit());
    }

    // Started by a relative path from its own directory, the program starts
    // again there with the same arguments, wherever the run went meanwhile.
    void restartsFromRecordedDirectory()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("tool.sh"));
        // The marker's place shows the working directory, its name the first argument, and its
        // content every argument followed by a bar, so "with blank" is seen to stay one argument.
        QVERIFY(writeFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$PWD/restarted-$1\"\n"));
        QVERIFY(QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner));

        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QByteArray program("./tool.sh");
        QByteArray quiet("quiet");
        QByteArray again("again");
        QByteArray withBlank("with blank");
        char *quietArgv[] = { program.data(), quiet.data(), nullptr };
        char *againArgv[] = { program.data(), again.data(), withBlank.data(), nullptr };
        // Both are built while the script's directory is current; "./tool.sh" would not lead to
        // the script from the directory restored below.
        auto quietRestarter = std::make_unique<SelfRestarter>(2, quietArgv);
        auto restarter = std::make_unique<SelfRestarter>(3, againArgv);
        QVERIFY(QDir::setCurrent(previous));

        // The later restarter is the live one, also after the earlier one goes.
        QVERIFY(!SelfRestarter::restartOnQuit());
        SelfRestarter::setRestartOnQuit(true);
        // The end of the earlier restarter must neither clear the request nor launch its own
        // program.
        quietRestarter.reset();
        QVERIFY(SelfRestarter::restartOnQuit());
        restarter.reset();
        QVERIFY(!SelfRestarter::restartOnQuit());

        const QString marker = dir.filePath(QStringLiteral("restarted-again"));
        // The shell creates the marker before printf fills it, so waiting for its existence alone
        // could read an empty file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker) && !readFile(marker).isEmpty(), 30000);
        QCOMPARE(readFile(marker), QByteArray("again|with blank|"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("restarted-quiet"))));
    }
};

KARVO_TEST(TstSelfRestarter)
#include "tst_selfrestarter.moc"
