#include "logcapture.h"
#include "testregistry.h"

#include <core/localpackagehubwriter.h>
#include <updater/localpackagehub.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using Karvo::LocalPackageHubWriter;
using ZvUpdater::LocalPackageHub;

namespace {

void addPackage(LocalPackageHub *record, const QString &name)
{
    record->addPackage(name, QStringLiteral("1.0"), name, {}, QString(), 0, {}, {}, false, false, 0,
        QString(), true, false, QString());
}

// The names the record file on disk lists.
QStringList namesOnDisk(const QString &fileName)
{
    LocalPackageHub record;
    record.setFileName(fileName);
    return record.packageNames();
}

} // namespace

class tst_LocalPackageHubWriter : public QObject
{
    Q_OBJECT

private slots:
    // A change an interval after the last write goes to disk at once; one
    // made sooner follows when the interval is over, without another call.
    void writesOncePerInterval()
    {
        const QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        auto record = std::make_shared<LocalPackageHub>();
        record->setFileName(fileName);
        LocalPackageHubWriter writer(record);

        addPackage(record.get(), QStringLiteral("a"));
        QVERIFY(writer.writeSoon());
        QElapsedTimer sinceWrite;
        sinceWrite.start();
        QCOMPARE(namesOnDisk(fileName), QStringList{ QStringLiteral("a") });

        addPackage(record.get(), QStringLiteral("b"));
        QVERIFY(writer.writeSoon());
        const QStringList written = namesOnDisk(fileName);
        if (!sinceWrite.hasExpired(LocalPackageHubWriter::Interval))
            QCOMPARE(written, QStringList{ QStringLiteral("a") });
        QTRY_COMPARE(namesOnDisk(fileName), (QStringList{ QStringLiteral("a"), QStringLiteral("b") }));

        addPackage(record.get(), QStringLiteral("c"));
        QVERIFY(writer.writeNow());
        QCOMPARE(namesOnDisk(fileName),
            (QStringList{ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    }

    // A write that fails at once says so; one that fails when its interval
    // is over leaves the next change to write at once, and to say so.
    void reportsFailedWrites()
    {
        const KarvoTest::LogCapture capture;
        const QTemporaryDir dir;
        const QString fileName = dir.filePath(QStringLiteral("components.xml"));
        auto record = std::make_shared<LocalPackageHub>();
        record->setFileName(dir.filePath(QStringLiteral("missing/components.xml")));
        LocalPackageHubWriter writer(record);
        addPackage(record.get(), QStringLiteral("a"));
        QVERIFY(!writer.writeSoon());

        record->setFileName(fileName);
        addPackage(record.get(), QStringLiteral("a"));
        QVERIFY(writer.writeNow());
        // A folder in the file's place takes no rename over it.
        QVERIFY(QFile::remove(fileName));
        QVERIFY(QDir().mkdir(fileName));
        addPackage(record.get(), QStringLiteral("b"));
        QVERIFY(writer.writeSoon());
        QTest::qWait(LocalPackageHubWriter::Interval * 2);
        addPackage(record.get(), QStringLiteral("c"));
        QVERIFY(!writer.writeSoon());
        QVERIFY(!writer.writeNow());
    }
};

KARVO_TEST(tst_LocalPackageHubWriter)

#include "tst_localpackagehubwriter.moc"
