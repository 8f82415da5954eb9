#ifndef KARVO_OBSERVER_H
#define KARVO_OBSERVER_H

#include <QObject>

namespace Karvo {

// Progress of one piece of work as a percentage and a line of text.
class Observer : public QObject
{
    Q_OBJECT

public:
    Observer() = default;

    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

} // namespace Karvo

#endif // KARVO_OBSERVER_H
