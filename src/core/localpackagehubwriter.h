#ifndef KARVO_LOCALPACKAGEHUBWRITER_H
#define KARVO_LOCALPACKAGEHUBWRITER_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace ZvUpdater {
class LocalPackageHub;
} // namespace ZvUpdater

namespace Karvo {

// Writes the record of installed components while a run changes it, at most
// once an interval: a run of many components then rewrites the record a
// bounded number of times a second, and the record on disk lacks at most
// the changes of the last interval.
class LocalPackageHubWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int Interval = 500;

    explicit LocalPackageHubWriter(std::shared_ptr<ZvUpdater::LocalPackageHub> record,
        QObject *parent = nullptr);

    bool writeSoon();
    bool writeNow();

private:
    const std::shared_ptr<ZvUpdater::LocalPackageHub> m_record;
    QTimer m_timer;
    QElapsedTimer m_lastWrite;
};

} // namespace Karvo

#endif // KARVO_LOCALPACKAGEHUBWRITER_H
