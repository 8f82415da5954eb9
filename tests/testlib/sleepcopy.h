#ifndef SLEEPCOPY_H
#define SLEEPCOPY_H

#include <QString>
#include <QTemporaryDir>

namespace KarvoTest {

// A copy of sleep under a name no other test uses, in a temporary
// directory, so that a test finds and stops only the processes it started.
class SleepCopy
{
    Q_DISABLE_COPY(SleepCopy)

public:
    SleepCopy();

    bool isValid() const;
    // The canonical path, as the process list names the running copy.
    QString path() const;
    // The file name, ending in ".bin": its base name is shorter.
    QString fileName() const;
    QString baseName() const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace KarvoTest

#endif // SLEEPCOPY_H
