/*
 * Checks that the process-wide operation factory knows the seven basic update operations by name,
 * gives a fresh object for each create() call and hands the package manager core on to it. Unknown
 * names must give a null pointer, and a second registration under a known name must replace the
 * first. The tests share the singleton, so the one that changes a registration has to undo it
 * before it returns.
 */
#include "embeddedconfig.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <updater/copyoperation.h>
#include <updater/updateoperationfactory.h>

#include <QTest>

#include <memory>

using ZvUpdater::UpdateOperation;
using ZvUpdater::UpdateOperationFactory;

namespace {

// Differs from CopyOperation in type alone, so a dynamic_cast can tell which registration built an
// object. The inherited constructors let the factory build it the same way.
class ReplacementOperation : public ZvUpdater::CopyOperation
{
public:
    using CopyOperation::CopyOperation;
};

// Puts the basic "Copy" back into the process-wide factory.
struct CopyRegistrationRestorer
{
    // Being a destructor, this also runs when a failed QVERIFY leaves the test early.
    ~CopyRegistrationRestorer() { UpdateOperationFactory::instance().registerProduct<ZvUpdater::CopyOperation>(QStringLiteral("Copy")); }
};

} // namespace

class tst_UpdateOperationFactory : public QObject
{
    Q_OBJECT

private slots:
    void basicOperations_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void basicOperations()
    {
        QFETCH(QString, name);
        const UpdateOperationFactory &factory = UpdateOperationFactory::instance();
        QCOMPARE(&UpdateOperationFactory::instance(), &factory);
        QVERIFY(factory.isRegistered(name));

        // The caller owns what create() returns, so each result goes straight into a unique_ptr.
        const std::unique_ptr<UpdateOperation> first(factory.create(name, nullptr));
        const std::unique_ptr<UpdateOperation> second(factory.create(name, nullptr));
        QVERIFY(first);
        QVERIFY(second);
        QVERIFY(first.get() != second.get());
        QCOMPARE(first->name(), name);
        QCOMPARE(first->packageManager(), nullptr);
    }

    void createWithCore()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const std::unique_ptr<Karvo::PackageManagerCore> core
            = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        // Declared last, so the operation is destroyed before the core it points to.
        const std::unique_ptr<UpdateOperation> operation(UpdateOperationFactory::instance().create(QStringLiteral("Copy"), core.get()));
        QCOMPARE(operation->packageManager(), core.get());
    }

    void unknownNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("other case") << QStringLiteral("copy");
        QTest::newRow("empty") << QString();
        QTest::newRow("not basic") << QStringLiteral("Extract");
    }

    void unknownNames()
    {
        QFETCH(QString, name);
        QVERIFY(!UpdateOperationFactory::instance().isRegistered(name));
        QCOMPARE(UpdateOperationFactory::instance().create(name, nullptr), nullptr);
    }

    void registerAgain()
    {
        const CopyRegistrationRestorer restorer;
        UpdateOperationFactory &factory = UpdateOperationFactory::instance();
        // Built before the replacement, this object must keep its old type: registering again
        // affects later create() calls only.
        const std::unique_ptr<UpdateOperation> before(factory.create(QStringLiteral("Copy"), nullptr));

        factory.registerProduct<ReplacementOperation>(QStringLiteral("Copy"));
        const std::unique_ptr<UpdateOperation> after(factory.create(QStringLiteral("Copy"), nullptr));
        QVERIFY(dynamic_cast<ReplacementOperation *>(after.get()));
        QVERIFY(!dynamic_cast<ReplacementOperation *>(before.get()));
    }
};

KARVO_TEST(tst_UpdateOperationFactory)
#include "tst_updateoperationfactory.moc"
