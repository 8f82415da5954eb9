/*
 * Checks Environment, one process-wide set of variables laid over the real environment: read back
 * through value(), merged by applyTo() into a QProcessEnvironment or a QProcess, and kept out of
 * the process's own variables. The instance is shared and nothing here clears it, so each test
 * sets variable names of its own and the tests do not depend on their order.
 */
#include "testregistry.h"

#include <updater/environment.h>

#include <QProcess>
#include <QTest>

using ZvUpdater::Environment;

// The variables a child started with the overlay sees.
static QHash<QString, QString> childEnvironment(QProcess *process)
{
    // Without arguments, env prints its environment as NAME=value lines. If it does not finish
    // within 30 seconds the result is empty, which makes the caller's contains() check fail.
    process->start(QStringLiteral("/usr/bin/env"), QStringList());
    QHash<QString, QString> result;
    if (!process->waitForFinished(30000))
        return result;
    const QList<QByteArray> lines = process->readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        // Cuts at the first '=' only, so "A=b=c" gives A the value "b=c". The empty piece after
        // the last newline has no '=' and is dropped.
        if (equals > 0)
            result.insert(QString::fromLocal8Bit(line.left(equals)), QString::fromLocal8Bit(line.mid(equals + 1)));
    }
    return result;
}

class tst_Environment : public QObject
{
    Q_OBJECT

private slots:
    void value()
    {
        Environment &environment = Environment::instance();
        QCOMPARE(&Environment::instance(), &environment);

        qputenv("KARVO_ENV_SYSTEM", "system");
        QCOMPARE(environment.value(QStringLiteral("KARVO_ENV_NOT_SET")), QString());
        QCOMPARE(environment.value(QStringLiteral("KARVO_ENV_NOT_SET"), QStringLiteral("default")),
                 QStringLiteral("default"));
        QCOMPARE(environment.value(QStringLiteral("KARVO_ENV_SYSTEM"), QStringLiteral("default")),
                 QStringLiteral("system"));

        environment.setTemporaryValue(QStringLiteral("KARVO_ENV_SYSTEM"), QStringLiteral("overlay"));
        // A null string still counts as set: value() must return it and not the default.
        environment.setTemporaryValue(QStringLiteral("KARVO_ENV_EMPTY"), QString());
        QCOMPARE(environment.value(QStringLiteral("KARVO_ENV_SYSTEM")), QStringLiteral("overlay"));
        QCOMPARE(environment.value(QStringLiteral("KARVO_ENV_EMPTY"), QStringLiteral("default")), QString());
        QCOMPARE(qgetenv("KARVO_ENV_SYSTEM"), QByteArray("system"));
        QVERIFY(!qEnvironmentVariableIsSet("KARVO_ENV_EMPTY"));
    }

    void applyToEnvironment()
    {
        Environment::instance().setTemporaryValue(QStringLiteral("KARVO_ENV_APPLY"), QStringLiteral("new"));
        QProcessEnvironment given;
        given.insert(QStringLiteral("KARVO_ENV_APPLY"), QStringLiteral("old"));
        given.insert(QStringLiteral("KARVO_ENV_KEEP"), QStringLiteral("kept"));

        // The result is a copy: the overlay wins over the given "old", the other variable passes
        // through, and the environment passed in keeps its value.
        const QProcessEnvironment result = Environment::instance().applyTo(given);
        QCOMPARE(result.value(QStringLiteral("KARVO_ENV_APPLY")), QStringLiteral("new"));
        QCOMPARE(result.value(QStringLiteral("KARVO_ENV_KEEP")), QStringLiteral("kept"));
        QCOMPARE(given.value(QStringLiteral("KARVO_ENV_APPLY")), QStringLiteral("old"));
    }

    void childProcess()
    {
        Environment::instance().setTemporaryValue(QStringLiteral("KARVO_ENV_CHILD_EMPTY"), QString());
        Environment::instance().setTemporaryValue(QStringLiteral("KARVO_ENV_CHILD"), QStringLiteral("child"));

        QProcess process;
        // Must come before start(), when QProcess hands the environment to the child.
        Environment::instance().applyTo(&process);
        const QHash<QString, QString> seen = childEnvironment(&process);

        // value() also gives an empty string for a missing name, so contains() is what shows that
        // the empty variable reached the child.
        QVERIFY(seen.contains(QStringLiteral("KARVO_ENV_CHILD_EMPTY")));
        QCOMPARE(seen.value(QStringLiteral("KARVO_ENV_CHILD_EMPTY")), QString());
        QCOMPARE(seen.value(QStringLiteral("KARVO_ENV_CHILD")), QStringLiteral("child"));
        // The child inherits the rest of the parent's environment.
        QCOMPARE(seen.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
        QVERIFY(!qEnvironmentVariableIsSet("KARVO_ENV_CHILD_EMPTY"));
        QVERIFY(!qEnvironmentVariableIsSet("KARVO_ENV_CHILD"));
    }
};

KARVO_TEST(tst_Environment)
#include "tst_environment.moc"
