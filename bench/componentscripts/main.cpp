// Times the scripts of 2,000 components: each script is loaded into its
// component, then every component's operations are created, three of them
// by the script's "createOperations". The baseline evaluates the same files
// in one bare QJSEngine and calls each "createOperations" on a plain object.

#include "benchcore.h"
#include "embeddedconfig.h"
#include "fixturefiles.h"

#include <common/packagesource.h>
#include <components/component.h>
#include <operations/init.h>
#include <updater/update.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <limits>

namespace {

// With three scripted operations per component, the baseline counts 3 * 2,000 = 6,000. The
// components are expected to report 8,000, one more each.
const int ComponentCount = 2000;
const int Rounds = 3;

// Written unchanged for every package. The "component" it calls is not defined in the script, so
// whoever evaluates it has to provide that object.
const QByteArray Script =
    "function Component() {}\n"
    "Component.prototype.createOperations = function() {\n"
    "    component.addOperation(\"Mkdir\", \"@TargetDir@/a\");\n"
    "    component.addOperation(\"Mkdir\", \"@TargetDir@/b\");\n"
    "    component.addOperation(\"Copy\", \"@TargetDir@/a/x\", \"@TargetDir@/b/x\");\n"
    "}\n";

// The number of operations, -1 on an error; the time goes to ns.
qint64 componentPass(const QString &targetDir, const QList<ZvUpdater::Update> &updates, qint64 *ns)
{
    // Each pass gets a new core and new components, so no script is already loaded from an earlier
    // round.
    const auto core = KarvoBench::createTargetCore(targetDir);
    QList<Karvo::Component *> components;
    for (const ZvUpdater::Update &update : updates) {
        auto *component = new Karvo::Component(core.get());
        component->loadDataFromPackage(update);
        core->appendRootComponent(component);
        components.append(component);
    }

    // Started only now, so that creating the core and loading the package data stay out of the
    // measurement.
    QElapsedTimer timer;
    timer.start();
    qint64 count = 0;
    try {
        // All scripts are loaded before the first operation is requested, in the same two phases
        // as the baseline.
        for (Karvo::Component *component : std::as_const(components))
            component->loadComponentScript(false);
        for (Karvo::Component *component : std::as_const(components))
            count += component->operations(ZvUpdater::UpdateOperation::Install).size();
    } catch (...) {
        // Returns without touching the time, so the caller's value is meaningful only after a
        // successful pass.
        return -1;
    }
    *ns = timer.nsecsElapsed();
    return count;
}

// Creating the engine is timed too. The result is the number of calls the scripts made to
// addOperation(), or -1 if a file cannot be opened.
qint64 baselinePass(const QStringList &files, qint64 *ns)
{
    QElapsedTimer timer;
    timer.start();
    QJSEngine engine;
    // Stands in for the real component: it ignores the arguments and counts the call. It has to be
    // a global, because the scripts look up "component" by name.
    engine.evaluate(QStringLiteral("var added = 0;\nvar component = { addOperation: function() {"
                                   " ++added; return true; } };"));
    QList<QJSValue> contexts;
    for (const QString &fileName : files) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        // The function wrapper keeps each file's "Component" local, as otherwise every script
        // would redefine the same global. The newline before the return keeps it out of a comment
        // that might end the script.
        const QString program = QLatin1String("(function() {") + QString::fromUtf8(file.readAll())
            + QLatin1String("\nreturn new Component; })();");
        contexts.append(engine.evaluate(program, fileName));
    }
    for (const QJSValue &context : std::as_const(contexts))
        context.property(QStringLiteral("createOperations")).callWithInstance(context);
    const qint64 count = engine.globalObject().property(QStringLiteral("added")).toInt();
    *ns = timer.nsecsElapsed();
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Karvo::init();
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.* = false"));
    QTextStream out(stdout);

    // The catalogue with its scripts and the installation target are separate folders, so neither
    // writes into the other.
    QTemporaryDir dir;
    QTemporaryDir target;
    QString error;
    const QList<ZvUpdater::UpdateInfo> infos = KarvoBench::readGeneratedCatalogue(dir.path(), ComponentCount, &error);
    if (infos.isEmpty()) {
        out << error << '\n';
        return 1;
    }
    QList<ZvUpdater::Update> updates;
    QStringList scripts;
    const Karvo::PackageSource source{ QUrl::fromLocalFile(dir.path()), 0, false };
    // Each package gets a script in the folder named after it. The path is also kept in a list, so
    // the baseline opens the files in catalogue order.
    for (const ZvUpdater::UpdateInfo &entry : infos) {
        updates.append(ZvUpdater::Update(source, entry));
        const QString script = dir.filePath(entry.data.value(QStringLiteral("Name")).toString()
            + QStringLiteral("/installscript.qs"));
        if (!KarvoTest::writeFile(script, Script)) {
            out << "Cannot write " << script << '\n';
            return 1;
        }
        scripts.append(script);
    }

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid()) {
        out << config.errorString() << '\n';
        return 1;
    }

    // Starting at the largest value lets the first round replace it without a special case.
    qint64 componentNs = std::numeric_limits<qint64>::max();
    qint64 baselineNs = std::numeric_limits<qint64>::max();
    qint64 componentOperations = 0;
    qint64 baselineOperations = 0;
    // The two passes alternate, so a slow phase of the machine is likely to affect both. The
    // counts are those of the last round, while the times are the minimum over all rounds.
    for (int round = 0; round < Rounds; ++round) {
        qint64 ns = 0;
        componentOperations = componentPass(target.path(), updates, &ns);
        componentNs = qMin(componentNs, ns);
        baselineOperations = baselinePass(scripts, &ns);
        baselineNs = qMin(baselineNs, ns);
    }

    out << ComponentCount << " component scripts, three operations each\n";
    out << "components, loadComponentScript, operations: " << componentNs / 1000000.0 << " ms\n";
    out << "bare QJSEngine, evaluate, createOperations:  " << baselineNs / 1000000.0 << " ms\n";
    out << "ratio: " << double(componentNs) / double(baselineNs) << "x (best of " << Rounds
        << " rounds each), peak " << KarvoBench::peakMemoryKiB() << " KiB\n";
    // Each component also gets its "MinimumProgress".
    return componentOperations == baselineOperations + ComponentCount ? 0 : 1;
}
