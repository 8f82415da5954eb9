#ifndef PROBEOPERATION_H
#define PROBEOPERATION_H

#include <operations/operation.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QThread>

#include <functional>

namespace KarvoTest {

// An operation whose phases do what the test gives them, with the members
// the engine looks up by signature.
class ProbeOperation : public QObject, public Karvo::Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)

public:
    explicit ProbeOperation(const QString &name = QStringLiteral("Copy"),
            Karvo::PackageManagerCore *core = nullptr)
        : Karvo::Operation(core)
    {
        setName(name);
    }

    void backup() override
    {
        ++calls;
        // The phase returns nothing, so failure shows through the error state; the call is counted
        // either way.
        if (backupFails)
            setError(OperationFailed, QStringLiteral("backup failed"));
    }
    bool performOperation() override
    {
        ++calls;
        return perform();
    }
    bool undoOperation() override
    {
        ++calls;
        return undo();
    }
    bool testOperation() override { return true; }

    Q_INVOKABLE void recordThread() { invokedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread(); }

    // Replace these with callable functions, since calling an empty std::function throws.
    std::function<bool()> perform = [] { return true; };
    std::function<bool()> undo = [] { return true; };
    bool backupFails = false;
    // Backup followed by perform makes 2; testOperation adds nothing. Atomic, so phases may run on
    // another thread.
    QAtomicInt calls;
    bool canceled = false;
    bool invokedOnMainThread = false;

Q_SIGNALS:
    void outputTextChanged(const QString &text);
    void progressChanged(double progress);
    void requestBlockingExecution(const QString &method);

public Q_SLOTS:
    void cancelOperation() { canceled = true; }
};

// An operation that is no QObject.
class PlainOperation : public Karvo::Operation
{
public:
    PlainOperation()
        : Karvo::Operation(nullptr)
    {
        setName(QStringLiteral("Plain"));
    }

    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

} // namespace KarvoTest

#endif // PROBEOPERATION_H
