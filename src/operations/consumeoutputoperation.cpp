/*
 * Runs a program, retrying while it yields no output, and stores the trimmed text under a key of
 * the core. Bad arguments, a missing core or a crash fail the operation, whereas a program that
 * stays silent or cannot start still counts as success. Undo leaves the stored value in place.
 */
#include "consumeoutputoperation.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QProcess>

#include <climits>

namespace Karvo {

ConsumeOutputOperation::ConsumeOutputOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("ConsumeOutput"));
}

void ConsumeOutputOperation::backup()
{
}

// A program that writes nothing, does not end within ten seconds, or cannot
// be started is tried three times; then the key holds an empty text.
bool ConsumeOutputOperation::performOperation()
{
    if (!checkArgumentCount(2, INT_MAX, tr("<to be saved installer key name> <executable> [argument1] "
                                           "[argument2] [...]"))) {
        return false;
    }
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }
    const QStringList args = parsePerformOperationArguments();
    const QString key = args.at(0);
    const QString program = args.at(1);
    const QStringList programArguments = args.mid(2);
    // Checked before the program runs, so that it is not started for a result that has no place to
    // go.
    if (key.isEmpty()) {
        setError(OperationFailed, tr("Cannot save the output of \"%1\" to an empty installer key value.")
            .arg(QDir::toNativeSeparators(program)));
        return false;
    }

    QByteArray output;
    QString startError;
    int attempts = 0;
    // Each pass uses a fresh process. One that hangs costs ten seconds plus the half second below,
    // so three passes take about 31.5 seconds.
    while (output.isEmpty() && attempts < 3) {
        QProcess process;
        startInOwnSession(&process);
        process.start(program, programArguments, QIODevice::ReadOnly);
        if (!process.waitForStarted()) {
            startError = process.errorString();
        } else if (process.waitForFinished(10000)) {
            // A crash ends the operation at once, without another try. A normal exit passes
            // whatever its exit code.
            if (process.exitStatus() == QProcess::CrashExit) {
                qCWarning(lcInstallerInstallLog) << program << programArguments << "crashed with exit code"
                    << process.exitCode() << "standard output: " << process.readAllStandardOutput()
                    << "error output: " << process.readAllStandardError();
                setError(OperationFailed, tr("Failed to run command: \"%1\": %2")
                    .arg(QDir::toNativeSeparators(program), process.errorString()));
                return false;
            }
            // Reached only when the program ended in time: what a timed-out one has written is
            // dropped, and the try counts as empty.
            output.append(process.readAllStandardOutput());
        }
        if (output.isEmpty()) {
            uiDetachedWait(500);
            ++attempts;
        }
        // A timed-out program is still running here unless it ended during the wait above. It is
        // killed and waited for before the next try starts another.
        if (process.state() != QProcess::NotRunning) {
            qCWarning(lcInstallerInstallLog) << program << "process is still running, need to kill it.";
            process.kill();
            process.waitForFinished();
        }
    }
    // A program that could not start says why.
    if (output.isEmpty() && startError.isEmpty())
        qCWarning(lcInstallerInstallLog) << "Cannot get any query output from executable" << program;
    else if (output.isEmpty())
        qCWarning(lcInstallerInstallLog) << "Cannot get any query output from executable" << program << ":"
                                         << startError;

    // The loop tests the untrimmed bytes, so a lone newline stops the retries yet is stored as an
    // empty text; "5.1\n" becomes "5.1".
    core->setValue(key, QString::fromLocal8Bit(output.trimmed()));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

} // namespace Karvo
