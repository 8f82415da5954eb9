#ifndef KARVO_PROGRESSPART_H
#define KARVO_PROGRESSPART_H

#include <QObject>

namespace Karvo {

class ProgressCoordinator;

// Receives the reports of one registered part and hands them to the
// coordinator together with the part; lives as the part's child.
class ProgressPart : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressPart)

public:
    ProgressPart(QObject *part, ProgressCoordinator *coordinator);

public Q_SLOTS:
    void progressChanged(double fraction);

private:
    ProgressCoordinator *const m_coordinator;
};

} // namespace Karvo

#endif // KARVO_PROGRESSPART_H
