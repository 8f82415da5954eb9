/*
 * Checks the tables and lists the core keeps about components: who depends on whom, which check
 * states were saved, and which components are deleted when the lists are cleared. The tests reach
 * into PackageManagerCorePrivate to fill or read the containers directly, then call the core's own
 * functions on them. Components are released from the fixture's smart pointers before they enter a
 * list, so from then on the lists have to delete them. QPointer variables show the deletion, as
 * they turn null when their object is destroyed.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <common/binaryformatenginehandler.h>
#include <core/packagemanagercore_p.h>
#include <updater/localpackage.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using Karvo::BinaryFormatEngineHandler;
using Karvo::Component;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using DependencyHash = QHash<QString, QStringList>;

class tst_ComponentLists : public QObject
{
    Q_OBJECT

private slots:
    // In each hash the key is the name depended on and the list holds the dependants. The
    // dependant whose value changes is always "c", so a row describes how "c" moves between keys
    // when its value goes from oldValue to newValue.
    void autoDependencyHash_data()
    {
        QTest::addColumn<DependencyHash>("before");
        QTest::addColumn<QString>("oldValue");
        QTest::addColumn<QString>("newValue");
        QTest::addColumn<DependencyHash>("after");

        QTest::newRow("new names") << DependencyHash() << "" << "a, b"
                                   << DependencyHash{ { "a", { "c" } }, { "b", { "c" } } };
        // The old names a and b lose "c" and the new names b and d gain it. The list of a becomes
        // empty, so its key disappears, and b ends up with a single "c".
        QTest::newRow("moved") << DependencyHash{ { "a", { "c" } }, { "b", { "c" } } } << "a, b" << "b,d"
                               << DependencyHash{ { "b", { "c" } }, { "d", { "c" } } };
        // Only "c" is taken out. The list still has entries, so the key stays and x and y keep
        // their order.
        QTest::newRow("other dependants stay") << DependencyHash{ { "a", { "x", "c", "y" } } } << "a" << ""
                                               << DependencyHash{ { "a", { "x", "y" } } };
        // "C" is a different dependant, so "c" is added after it instead of being taken for a
        // duplicate.
        QTest::newRow("names compare case-sensitively") << DependencyHash{ { "a", { "C" } } } << "" << "a"
                                                        << DependencyHash{ { "a", { "C", "c" } } };
        // Removing a dependant from a name that is not in the hash must not create an empty entry
        // for it.
        QTest::newRow("unknown old name") << DependencyHash() << "z" << "" << DependencyHash();
        // The value splits into "a", "", "b" and " ". The blank parts are dropped after trimming,
        // otherwise the hash would gain an empty key.
        QTest::newRow("empty parts dropped") << DependencyHash() << "" << "a,,b, "
                                             << DependencyHash{ { "a", { "c" } }, { "b", { "c" } } };
    }

    void autoDependencyHash()
    {
        QFETCH(DependencyHash, before);
        QFETCH(QString, oldValue);
        QFETCH(QString, newValue);
        QFETCH(DependencyHash, after);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(fixture.core());
        // The table is set directly, so each row starts from a known state without going through
        // component values.
        engine->autoDependencyHash = before;
        fixture.core()->createAutoDependencyHash(QStringLiteral("c"), oldValue, newValue);
        QCOMPARE(engine->autoDependencyHash, after);
    }

    void componentValuesFillTheTables()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(fixture.core());
        const auto component = fixture.component(QStringLiteral("c"));
        component->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("a, b"));
        // The second assignment has to take back what the first one recorded: "c" leaves a, stays
        // once under b and is added under d.
        component->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("b,d"));
        QCOMPARE(engine->autoDependencyHash, DependencyHash({ { "b", { "c" } }, { "d", { "c" } } }));

        ZvUpdater::LocalPackage package;
        package.name = QStringLiteral("l");
        package.dependencies = QStringList{ QStringLiteral("a"), QStringLiteral("b:1.0") };
        // This component stays on the stack and is not put into a list of the core, which would
        // otherwise delete it.
        Component installed(fixture.core());
        installed.loadDataFromPackage(package);
        // The name a is already recorded, so the hash must stay as loaded: "l" appears once under
        // a, and the other entry survives. Keys here keep the whole requirement, so the second one
        // is "b:1.0" and not "b".
        installed.setValue(QStringLiteral("LocalDependencies"), QStringLiteral("a"));
        QCOMPARE(engine->localDependencyHash, DependencyHash({ { "a", { "l" } }, { "b:1.0", { "l" } } }));
    }

    // Saved states have to come back after the live ones were changed, except for a component that
    // has meanwhile become unstable and is not installed.
    void restoreCheckState()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core);
        Component *root = fixture.component(QStringLiteral("root")).release();
        Component *child = fixture.component(QStringLiteral("root.child")).release();
        Component *unstable = fixture.component(QStringLiteral("unstable")).release();
        Component *installedUnstable = fixture.component(QStringLiteral("installed")).release();
        root->appendComponent(child);
        for (Component *component : { root, unstable, installedUnstable })
            core->appendRootComponent(component);
        // The two unstable components differ only in this flag, which decides whether the saved
        // check is given back.
        installedUnstable->setInstalled();
        child->setCheckState(Qt::PartiallyChecked);
        unstable->setCheckState(Qt::Checked);
        installedUnstable->setCheckState(Qt::Checked);

        engine->storeCheckState();
        // Each state is changed to something other than the saved one, so a restore that did
        // nothing would be noticed. The partially checked child becomes unchecked, and the
        // unchecked root becomes checked.
        for (Component *component : { root, child, unstable, installedUnstable })
            component->setCheckState(component->checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
        // The components become unstable only after their checked state was saved, so the decision
        // has to be made at restore time.
        unstable->setValue(QStringLiteral("Unstable"), QStringLiteral("true"));
        installedUnstable->setValue(QStringLiteral("Unstable"), QStringLiteral("true"));
        core->restoreCheckState();

        QCOMPARE(root->checkState(), Qt::Unchecked);
        QCOMPARE(child->checkState(), Qt::PartiallyChecked);
        QCOMPARE(unstable->checkState(), Qt::Unchecked);
        QCOMPARE(installedUnstable->checkState(), Qt::Checked);
        // Restoring uses up the saved states; a second restore has nothing left to apply.
        QVERIFY(engine->savedCheckStates.isEmpty());
    }

    void clearForgetsSavedStates_data()
    {
        QTest::addColumn<bool>("updaterLists");

        QTest::newRow("installer lists") << false;
        QTest::newRow("updater lists") << true;
    }

    // Run under the sanitizers: a restore after the clear must not touch a
    // deleted component.
    void clearForgetsSavedStates()
    {
        QFETCH(bool, updaterLists);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core);
        // The QPointer does not own the component. It only observes the deletion done by the clear
        // below.
        QPointer<Component> component = fixture.component(QStringLiteral("c")).release();
        // In updater mode the same component is put into two lists, and it must still be saved
        // only once, as the size check below shows.
        if (updaterLists) {
            core->setUpdater();
            engine->updaterComponents.append(component);
            engine->updaterDependencyComponents.append(component);
        } else {
            core->appendRootComponent(component);
        }
        engine->storeCheckState();
        QCOMPARE(engine->savedCheckStates.size(), 1);

        // Each of the two clear functions deletes the components of its own lists, so the call has
        // to match the list filled above.
        if (updaterLists)
            engine->clearUpdaterComponentLists();
        else
            engine->clearAllComponentLists();
        QVERIFY(component.isNull());
        // The saved states refer to components, so they must be dropped together with them.
        // Otherwise the restore below would use a deleted object.
        QVERIFY(engine->savedCheckStates.isEmpty());
        core->restoreCheckState();
    }

    // The same components are placed in several containers on purpose. The clear has to gather
    // them first and delete each one once, as a second delete would be undefined behaviour.
    void updaterListsDeleteEachOnce()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->setUpdater();
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core);
        QPointer<Component> update = fixture.component(QStringLiteral("u")).release();
        QPointer<Component> dependency = fixture.component(QStringLiteral("d")).release();
        QPointer<Component> replaced = fixture.component(QStringLiteral("r")).release();
        engine->updaterComponents = { update };
        // The update is in this list as well as in updaterComponents, so deleting list by list
        // would destroy it twice.
        engine->updaterDependencyComponents = { update, dependency };
        engine->updaterDependencyReplacements = { replaced };
        // The replacement table refers to components that are also in the lists above, so its
        // entries must not lead to further deletions.
        engine->componentsToReplaceUpdater.insert(QStringLiteral("r"), { update, replaced });
        engine->componentsToReplaceUpdater.insert(QStringLiteral("d"), { update, dependency });
        engine->foundEssentialUpdate = true;

        // Must come before the clear. QtTest fails the test if the announced message does not
        // appear, so the warning about the overlap is part of the expected behaviour, and its text
        // has to match exactly.
        QTest::ignoreMessage(QtWarningMsg, "a replacement was already in the list - is that correct?");
        engine->clearUpdaterComponentLists();
        QVERIFY(update.isNull());
        QVERIFY(dependency.isNull());
        QVERIFY(replaced.isNull());
        QVERIFY(engine->updaterComponents.isEmpty());
        QVERIFY(engine->updaterDependencyComponents.isEmpty());
        QVERIFY(engine->updaterDependencyReplacements.isEmpty());
        QVERIFY(engine->componentsToReplaceUpdater.isEmpty());
        QVERIFY(!engine->foundEssentialUpdate);
    }

    void installerListsAndEnvironment()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core);
        // Only root and replaced are put into lists of the core. The child hangs below root and
        // has to be deleted along with it.
        QPointer<Component> root = fixture.component(QStringLiteral("root")).release();
        QPointer<Component> child = fixture.component(QStringLiteral("root.child")).release();
        QPointer<Component> replaced = fixture.component(QStringLiteral("replaced")).release();
        root->appendComponent(child);
        core->appendRootComponent(root);
        engine->deletedReplacedComponents.append(replaced);
        // Listed a second time, and once more in the table below, so the clear must again delete
        // it only once.
        engine->rootDependencyReplacements.append(replaced);
        engine->componentsToReplaceDefault.insert(QStringLiteral("replaced"), { root, replaced });
        engine->componentReplacesHash.insert(QStringLiteral("root"), { QStringLiteral("replaced") });
        engine->localDependencyHash.insert(QStringLiteral("a"), { QStringLiteral("root") });
        engine->localVirtualComponentNames.append(QStringLiteral("v"));
        engine->foundEssentialUpdate = true;
        // This lookup also fills the name table. Without it the later check that componentsByName
        // is empty would prove nothing.
        QCOMPARE(core->componentByName(QStringLiteral("root.child")), child.data());

        engine->clearAllComponentLists();
        QVERIFY(root.isNull());
        QVERIFY(child.isNull());
        QVERIFY(replaced.isNull());
        QVERIFY(engine->rootComponents.isEmpty());
        QVERIFY(engine->rootDependencyReplacements.isEmpty());
        QVERIFY(engine->deletedReplacedComponents.isEmpty());
        QVERIFY(engine->componentsToReplaceDefault.isEmpty());
        QVERIFY(engine->componentReplacesHash.isEmpty());
        QVERIFY(engine->localDependencyHash.isEmpty());
        QVERIFY(engine->localVirtualComponentNames.isEmpty());
        QVERIFY(engine->componentsByName.isEmpty());
        QVERIFY(!engine->foundEssentialUpdate);
    }

    // The installer and the uninstaller keep their registered archives across the clean-up, while
    // the package manager and the updater drop them.
    void resourcesForgottenByMaintainers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("kept");

        QTest::newRow("installer") << "installer" << true;
        QTest::newRow("uninstaller") << "uninstaller" << true;
        QTest::newRow("package manager") << "packagemanager" << false;
        QTest::newRow("updater") << "updater" << false;
    }

    void resourcesForgottenByMaintainers()
    {
        QFETCH(QString, mode);
        QFETCH(bool, kept);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir dir;
        QFile archive(dir.filePath(QStringLiteral("data.7z")));
        QVERIFY(archive.open(QIODevice::WriteOnly) && archive.write("data") == 4);
        // Closing flushes the four bytes to disk before the file is registered.
        archive.close();
        BinaryFormatEngineHandler::instance()->registerResource(archive.fileName(),
            QStringLiteral("installer://c/1.0data.7z"));

        KarvoTest::switchMode(fixture.core(), mode);
        PackageManagerCorePrivate::get(fixture.core())->cleanUpComponentEnvironment();
        // The answer is stored first and compared last. The handler is shared by the whole
        // process, and a failing QCOMPARE returns at once, which would skip clear() and leave the
        // registration to later tests.
        const bool registered = QFileInfo(QStringLiteral("installer://c/1.0data.7z")).isFile();
        BinaryFormatEngineHandler::instance()->clear();
        QCOMPARE(registered, kept);
    }

    void coreDeletesItsComponents()
    {
        // The pointers are declared outside the inner block so that they outlive the fixture and
        // can be checked after the core is gone.
        QPointer<Component> root;
        QPointer<Component> child;
        {
            KarvoTest::CoreFixture fixture;
            QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
            root = fixture.component(QStringLiteral("root")).release();
            child = fixture.component(QStringLiteral("root.child")).release();
            root->appendComponent(child);
            fixture.core()->appendRootComponent(root);
            // States are saved but not restored, so the core is destroyed while it still holds
            // them.
            PackageManagerCorePrivate::get(fixture.core())->storeCheckState();
        }
        QVERIFY(root.isNull());
        QVERIFY(child.isNull());
    }
};

KARVO_TEST(tst_ComponentLists)

#include "tst_componentlists.moc"
