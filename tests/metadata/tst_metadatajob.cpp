#include "embeddedconfig.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <metadata/joberror.h>
#include <metadata/metadatajob.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::MetadataJob;

class tst_MetadataJob : public QObject
{
    Q_OBJECT

private slots:
    void withoutCore()
    {
        MetadataJob job;
        job.setAutoDelete(false);
        QCOMPARE(job.downloadType(), Karvo::DownloadType::FetchAll);
        QVERIFY(job.hasCapability(Job::Cancelable));
        job.start();
        job.waitForFinished();
        QCOMPARE(job.error(), int(Karvo::JobError::Canceled));
        QCOMPARE(job.errorString(), QStringLiteral("Missing package manager core engine."));
    }

    void cancel()
    {
        MetadataJob job;
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &Job::finished);
        job.cancel();
        QCOMPARE(job.error(), int(Karvo::JobError::Canceled));
        QCOMPARE(job.errorString(), QStringLiteral("Metadata download canceled."));
        QVERIFY(finished.count() >= 1);
    }

    // The core cancels its job only while the repositories are not fetched.
    void coreCancelsJob_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::newRow("fetching") << false;
        QTest::newRow("fetched") << true;
    }

    void coreCancelsJob()
    {
        QFETCH(bool, fetched);
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        Karvo::PackageManagerCorePrivate *engine = Karvo::PackageManagerCorePrivate::get(core.get());
        QCOMPARE(engine->metadataJob.core(), core.get());
        engine->repositoriesFetched = fetched;

        core->setCanceled();
        QCOMPARE(core->status(), Karvo::PackageManagerCore::Canceled);
        QCOMPARE(engine->metadataJob.error(), fetched ? 0 : int(Karvo::JobError::Canceled));
        core->cancelMetaInfoJob();
        QCOMPARE(engine->metadataJob.error(), int(Karvo::JobError::Canceled));
    }
};

KARVO_TEST(tst_MetadataJob)
#include "tst_metadatajob.moc"
