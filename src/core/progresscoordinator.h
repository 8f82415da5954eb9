#ifndef KARVO_PROGRESSCOORDINATOR_H
#define KARVO_PROGRESSCOORDINATOR_H

#include <QHash>
#include <QObject>

namespace Karvo {

// The process-wide progress of a run, made of registered parts. Each part
// reports its own fraction; the coordinator turns them into one percentage
// that only moves forward, or backward while undoing. Main thread only.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    ~ProgressCoordinator() override;

    static ProgressCoordinator *instance();

    // Parts are keyed by the sender's object name; the signal carries a double.
    void registerPartProgress(QObject *sender, const char *signal, double partProgressSize);

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void additionalProgressStatusChanged(const QString &status);

public Q_SLOTS:
    void reset();
    void setUndoMode();

    QString labelText() const;
    void setLabelText(const QString &text);

    int progressInPercentage() const;
    void partProgressChanged(double fraction);

    void addManualPercentagePoints(int value);
    void completeProgress();
    void addReservePercentagePoints(int value);

    void emitDetailTextChanged(const QString &text);
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitAdditionalProgressStatus(const QString &status);

    void printProgressPercentage(int progress);
    static void printProgressMessage(const QString &message);

private:
    friend class ProgressPart;

    explicit ProgressCoordinator(QObject *parent);

    void partProgressChanged(const QObject *part, double fraction);
    double allPendingCalculatedPartPercentages(const QString &excludeKeyName) const;
    void setPendingPartPercentage(const QString &name, double size);

    QHash<QString, double> m_pendingPartPercentages;
    // The sum of the pending percentages, so that a report costs the same
    // however many parts there are.
    double m_pendingSum = 0;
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
