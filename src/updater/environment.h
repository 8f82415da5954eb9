#ifndef ZVUPDATER_ENVIRONMENT_H
#define ZVUPDATER_ENVIRONMENT_H

#include <QHash>
#include <QProcessEnvironment>
#include <QString>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace ZvUpdater {

// Environment variables set for the programs an installation starts; the
// running program's own environment never changes.
class Environment
{
    Q_DISABLE_COPY(Environment)

public:
    static Environment &instance();

    QString value(const QString &key, const QString &defaultValue = QString()) const;
    void setTemporaryValue(const QString &key, const QString &value);
    void removeTemporaryValue(const QString &key);

    QProcessEnvironment applyTo(const QProcessEnvironment &environment) const;
    void applyTo(QProcess *process) const;

private:
    Environment() = default;

    QHash<QString, QString> m_tempValues;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_ENVIRONMENT_H
