// Times loading 2,000 component scripts with loadInContext against
// evaluating the same texts in a bare JavaScript engine, and 200,000 script
// calls through callScriptMethod against calling the function directly;
// prints the times and the ratios (targets: at most 1.3 and 3).

#include "benchutils.h"

#include <components/scriptengine.h>

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

const int ScriptCount = 2000;
const int CallCount = 200000;
const int Rounds = 7;

// The number makes each text different, and isDefault returns true for odd numbers only: script 3
// says true, script 2 false. The add method is the one that the second measurement in main calls.
QByteArray componentScript(int i)
{
    const QByteArray number = QByteArray::number(i);
    return "function Component() {\n"
           "    this.label = 'component " + number + "';\n"
           "}\n"
           "Component.prototype.createOperations = function() {\n"
           "    var paths = [];\n"
           "    for (var i = 0; i < 3; ++i)\n"
           "        paths.push('@TargetDir@/bin/tool" + number + "_' + i);\n"
           "    return paths.length;\n"
           "};\n"
           "Component.prototype.isDefault = function() { return " + (i % 2 ? "true" : "false") + "; };\n"
           "Component.prototype.add = function(a, b) { return a + b; };\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir dir;
    QStringList paths;
    QList<QByteArray> texts;
    for (int i = 0; i < ScriptCount; ++i) {
        texts.append(componentScript(i));
        QFile file(dir.filePath(QStringLiteral("script%1.qs").arg(i)));
        // A short write ends the program. The file is closed when it goes out of scope at the end
        // of each turn, so the contents are on disk before any script is loaded.
        if (!file.open(QIODevice::WriteOnly) || file.write(texts.last()) != texts.last().size())
            return 1;
        paths.append(file.fileName());
    }

    // Both sides build a new engine in every round, so its construction is in both times and no
    // round meets scripts left by an earlier one. The first side is given paths, while the second
    // has its texts in memory and only converts them from UTF-8.
    const auto [loading, evaluating] = KarvoBench::mediansInTurn(Rounds, [&paths] {
        Karvo::ScriptEngine engine;
        for (const QString &path : paths)
            engine.loadInContext(QStringLiteral("Component"), path);
    }, [&texts, &paths] {
        QJSEngine engine;
        // The path is passed along merely as the file name that the engine reports in errors.
        for (int i = 0; i < texts.size(); ++i)
            engine.evaluate(QString::fromUtf8(texts.at(i)), paths.at(i));
    });
    out << "medians of " << Rounds << " rounds in turn\n"
        << "loadInContext of " << ScriptCount << " scripts: " << loading / 1000000.0 << " ms\n"
        << "bare evaluate of the same texts: " << evaluating / 1000000.0 << " ms\n"
        << "ratio: " << double(loading) / double(evaluating) << " (target at most 1.3)\n";

    // The engine is declared before the context and the function because both values belong to it
    // and must not outlive it.
    Karvo::ScriptEngine engine;
    const QJSValue context = engine.loadInContext(QStringLiteral("Component"), paths.first());
    const QJSValueList arguments = { QJSValue(1), QJSValue(2) };
    // Looking the function up once, outside the timed part, leaves the direct side with the bare
    // call, whereas callScriptMethod is given the name on each of the 200,000 calls. The direct
    // call passes no this object, which add does not use.
    const QJSValue function = context.property(QStringLiteral("add"));
    const auto [guarded, direct] = KarvoBench::mediansInTurn(Rounds, [&engine, &context, &arguments] {
        for (int i = 0; i < CallCount; ++i)
            engine.callScriptMethod(context, QStringLiteral("add"), arguments);
    }, [&function, &arguments] {
        for (int i = 0; i < CallCount; ++i)
            function.call(arguments);
    });
    out << "callScriptMethod, " << CallCount << " calls: " << guarded / 1000000.0 << " ms\n"
        << "QJSValue::call, same calls: " << direct / 1000000.0 << " ms\n"
        << "ratio: " << double(guarded) / double(direct) << " (target at most 3)\n";
    return 0;
}
