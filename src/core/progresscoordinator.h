#ifndef KARVO_PROGRESSCOORDINATOR_H
#define KARVO_PROGRESSCOORDINATOR_H

#include <QHash>
#include <QObject>

namespace Karvo {

// The process-wide progress of a run, made of registered parts.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    ~ProgressCoordinator() override;

    static ProgressCoordinator *instance();

Q_SIGNALS:
    void detailTextResetNeeded();

public Q_SLOTS:
    void reset();

    void printProgressPercentage(int progress);
    static void printProgressMessage(const QString &message);

private:
    explicit ProgressCoordinator(QObject *parent);

    QHash<QString, double> m_pendingPartPercentages;
    QHash<QString, double> m_registeredPartFractions;
    struct {
        const char characters[4] = { '/', '-', '\\', '|' };
        quint8 position = 0;
    } m_spinner;
    QString m_currentLabelText;
    double m_currentPercentage = 0;
    double m_basePercentage = 0;
    int m_manualPercentagePoints = 0;
    int m_reservePercentagePoints = 0;
    bool m_undoMode = false;
    double m_undoStartPercentage = 0;
};

} // namespace Karvo

#endif // KARVO_PROGRESSCOORDINATOR_H
