#ifndef PROCESSNAMEEQUALS_H
#define PROCESSNAMEEQUALS_H

#include <QString>

namespace ZvUpdater {
struct ProcessInfo;
}

// Matches a process by its name, the name's file-name part or its base name.
class ProcessnameEquals
{
public:
    explicit ProcessnameEquals(const QString &name);

    bool operator()(const ZvUpdater::ProcessInfo &process) const;

private:
    QString m_name;
};

#endif // PROCESSNAMEEQUALS_H
