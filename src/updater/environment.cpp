/*
 * Keeps an overlay of variables in one shared object: value() looks there before the system
 * environment, and applyTo() lays it over the environment a child process will get.
 */
#include "environment.h"

#include <QProcess>

namespace ZvUpdater {

Environment &Environment::instance()
{
    static Environment environment;
    return environment;
}

QString Environment::value(const QString &key, const QString &defaultValue) const
{
    const auto it = m_tempValues.constFind(key);
    // Decided by key, not by content, so an overlay entry set to an empty string still hides the
    // system variable.
    if (it != m_tempValues.constEnd())
        return it.value();
    return qEnvironmentVariable(key.toLocal8Bit().constData(), defaultValue);
}

void Environment::setTemporaryValue(const QString &key, const QString &value)
{
    m_tempValues.insert(key, value);
}

// Afterwards value() falls back to the system variable again.
void Environment::removeTemporaryValue(const QString &key)
{
    m_tempValues.remove(key);
}

QProcessEnvironment Environment::applyTo(const QProcessEnvironment &environment) const
{
    // An inheriting environment stands for the system one; filling it
    // directly would give the child nothing but the overlay.
    QProcessEnvironment result = environment.inheritsFromParent()
        ? QProcessEnvironment::systemEnvironment() : environment;
    // An overlay entry replaces a variable of the same name.
    for (auto it = m_tempValues.cbegin(); it != m_tempValues.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void Environment::applyTo(QProcess *process) const
{
    process->setProcessEnvironment(applyTo(process->processEnvironment()));
}

} // namespace ZvUpdater
