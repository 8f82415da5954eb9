#include "entrystate.h"
#include "fixturefiles.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// What the step writes into a file that held nothing.
QByteArray writtenBy(const QString &kind)
{
    return kind == QLatin1String("CreateDesktopEntry") ? QByteArray("[Desktop Entry]\nName=NEW\n")
                                                       : QByteArray("[g]\nk=NEW\n");
}

// Runs the step, after the backup when it is the perform, on a thread of its
// own and waits up to msecs for it: a step that waits on a FIFO is left
// waiting, so that the test fails instead of hanging. Whether it ended in
// time; result gets what it returned.
bool endsInTime(const std::shared_ptr<ZvUpdater::UpdateOperation> &operation,
                bool (ZvUpdater::UpdateOperation::*step)(), bool *result, int msecs = 10000)
{
    const auto returned = std::make_shared<std::promise<bool>>();
    std::future<bool> ended = returned->get_future();
    std::thread([operation, step, returned] {
        if (step == &ZvUpdater::UpdateOperation::performOperation)
            operation->backup();
        returned->set_value(((*operation).*step)());
    }).detach();
    if (ended.wait_for(std::chrono::milliseconds(msecs)) != std::future_status::ready)
        return false;
    *result = ended.get();
    return true;
}

} // namespace

// The steps that write a whole file at a path, on what may stand there: a
// file that is not theirs to read, a FIFO, socket or device, a link or a
// folder. A failure changes nothing, nothing but a regular file is opened,
// a link stays a link, and the undo puts back what stood there.
class tst_WrittenFileEntries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void entryAtPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entry");

        for (const char *kind : { "Settings", "GlobalConfig", "CreateDesktopEntry" }) {
            for (const char *entry : { "not an INI file", "fifo", "socket", "device", "link to a device",
                                       "link to a file", "dangling link", "folder" }) {
                QTest::addRow("%s on %s", kind, entry) << QString::fromLatin1(kind) << QString::fromLatin1(entry);
            }
        }
    }

    void entryAtPath()
    {
        QFETCH(QString, kind);
        QFETCH(QString, entry);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("entry"));
        const QString linked = dir.filePath(QStringLiteral("linked"));
        const QByteArray encoded = QFile::encodeName(path);
        QLocalServer server;
        if (entry == QLatin1String("socket")) {
            server.setSocketOptions(QLocalServer::WorldAccessOption);
            QVERIFY2(server.listen(path), qPrintable(server.errorString()));
        } else if (entry.contains(QLatin1String("device")) && ::geteuid() != 0) {
            QSKIP("Only root makes a device node.");
        } else if (entry == QLatin1String("device")) {
            QCOMPARE(::mknod(encoded.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        } else {
            QVERIFY(KarvoTest::plantEntry(entry, path));
        }
        const QString before = KarvoTest::entryState(path);
        const QString linkedBefore = KarvoTest::entryState(linked);

        const std::shared_ptr<ZvUpdater::UpdateOperation> operation
            = createOperation(kind, KarvoTest::configStepArguments(kind, path));
        bool performed = false;
        QVERIFY2(endsInTime(operation, &ZvUpdater::UpdateOperation::performOperation, &performed),
                 "the step waited on the FIFO");

        const bool written = entry.contains(QLatin1String("link to a file")) || entry == QLatin1String("dangling link")
            || (entry == QLatin1String("not an INI file") && kind == QLatin1String("CreateDesktopEntry"));
        QVERIFY2(performed == written, qPrintable(operation->errorString()));
        QCOMPARE(KarvoTest::entryState(path).section(QLatin1Char(' '), 0, 0), before.section(QLatin1Char(' '), 0, 0));
        if (!written) {
            QCOMPARE(KarvoTest::entryState(path), before);
            QVERIFY(!operation->errorString().isEmpty());
        } else if (entry == QLatin1String("not an INI file")) {
            QCOMPARE(readFile(path), writtenBy(kind));
        } else {
            QCOMPARE(KarvoTest::entryState(path), before);
            QCOMPARE(readFile(linked), writtenBy(kind));
        }

        // Also in a later run, and after a failed step the rollback undoes.
        const std::shared_ptr<ZvUpdater::UpdateOperation> later = KarvoTest::rebuilt(*operation);
        bool undone = false;
        QVERIFY2(endsInTime(later, &ZvUpdater::UpdateOperation::undoOperation, &undone), "the undo waited on the FIFO");
        QVERIFY(undone);
        QCOMPARE(KarvoTest::entryState(path), before);
        QCOMPARE(KarvoTest::entryState(linked), linkedBefore);
        QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("linked"));
        QCOMPARE(left, QStringList(QStringLiteral("entry")));
    }
};

KARVO_TEST(tst_WrittenFileEntries)

#include "tst_writtenfileentries.moc"
