#ifndef TEMPORARYROOT_H
#define TEMPORARYROOT_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace KarvoTest {

// The temporary folder of a test or benchmark process and of every program
// it starts, while the object lives: a folder of its own below the system's,
// open to other users as the system's is, removed whole at the end with
// whatever the programs left there, also those killed on purpose.
class TemporaryRoot
{
    Q_DISABLE_COPY(TemporaryRoot)

public:
    TemporaryRoot();
    ~TemporaryRoot();

    bool isValid() const;
    QString path() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
    bool m_valid = false;
};

} // namespace KarvoTest

#endif // TEMPORARYROOT_H
