/*
 * Turns the fractions reported by registered parts into one percentage for the whole run. Each
 * part owns a share; while it runs, its contribution is kept as pending under its object name, and
 * at fraction 1 it moves into the base percentage. Manual points are added on top, and reserved
 * points shrink the room that the parts divide among themselves. setUndoMode() makes the
 * percentage reached so far the new starting point, from which finished parts are subtracted.
 * reset() and setUndoMode() both drop the registered shares, so parts must register afterwards.
 */
#include "progresscoordinator.h"

#include "progresspart.h"

#include <common/globals.h>
#include <common/loggingutils.h>

#include <QCoreApplication>
#include <QPointer>

namespace Karvo {

// Half away from zero.
static int rounded(double value)
{
    // The cast cuts toward zero, so the half is added on the side of the sign: 49.5 gives 50, 49.4
    // gives 49.
    return int(value < 0 ? value - 0.5 : value + 0.5);
}

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
{
}

ProgressCoordinator::~ProgressCoordinator() = default;

// Created on first use as a child of the application object.
ProgressCoordinator *ProgressCoordinator::instance()
{
    // The QPointer turns null when the application object deletes its child, so a later call
    // creates a new coordinator instead of returning a dangling one.
    static QPointer<ProgressCoordinator> coordinator;
    if (!coordinator)
        coordinator = new ProgressCoordinator(QCoreApplication::instance());
    return coordinator;
}

// Each part reports through a receiver of its own: the coordinator would
// otherwise find the reporting part by walking every object connected to it.
// A part registered again keeps its one receiver.
void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal,
    double partProgressSize)
{
    // The name is the key for share and pending size, so it must be unique among the parts and
    // stay the same after registration.
    m_registeredPartFractions.insert(sender->objectName(), partProgressSize);
    auto *receiver = sender->findChild<ProgressPart *>(QString(), Qt::FindDirectChildrenOnly);
    if (!receiver)
        receiver = new ProgressPart(sender, this);
    // Without UniqueConnection, registering the same signal twice would deliver each report twice.
    connect(sender, signal, receiver, SLOT(progressChanged(double)), Qt::UniqueConnection);
}

void ProgressCoordinator::reset()
{
    m_pendingPartPercentages.clear();
    m_pendingSum = 0;
    // Existing signal connections survive this; a report from a part that has not registered again
    // finds no share and is dropped with a warning.
    m_registeredPartFractions.clear();
    m_currentLabelText.clear();
    m_currentPercentage = 0;
    m_basePercentage = 0;
    m_manualPercentagePoints = 0;
    m_reservePercentagePoints = 0;
    m_undoMode = false;
    m_undoStartPercentage = 0;
    emit detailTextResetNeeded();
}

// Parts register again for the undo work, which runs back from here.
void ProgressCoordinator::setUndoMode()
{
    m_undoMode = true;
    m_pendingPartPercentages.clear();
    m_pendingSum = 0;
    m_registeredPartFractions.clear();
    // The start is a whole number: at 39.6 the undo begins from 40, and a part with share 0.5
    // takes the base down to 20 when it finishes.
    m_undoStartPercentage = progressInPercentage();
    m_basePercentage = m_undoStartPercentage;
}

QString ProgressCoordinator::labelText() const
{
    return m_currentLabelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    if (m_currentLabelText == text)
        return;
    m_currentLabelText = text;
    printProgressMessage(text);
    printProgressPercentage(progressInPercentage());
}

int ProgressCoordinator::progressInPercentage() const
{
    return rounded(m_currentPercentage);
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    // sender() is null when this slot is called directly, and the overload then ignores the
    // report.
    partProgressChanged(sender(), fraction);
}

void ProgressCoordinator::partProgressChanged(const QObject *part, double fraction)
{
    // NaN needs its own test because it compares false with both limits.
    if (qIsNaN(fraction) || fraction < 0 || fraction > 1) {
        qCWarning(lcInstallerInstallLog) << "The fraction is outside from possible value:" << fraction;
        return;
    }
    if (fraction == 0 || !part)
        return;

    const QString name = part->objectName();
    // A stored 0 marks a finished part, while -1 stands for one without an entry. A second report
    // of 1 would otherwise move the size into the base twice.
    if (fraction == 1 && m_pendingPartPercentages.value(name, -1) == 0)
        return;

    const double share = m_registeredPartFractions.value(name);
    if (share == 0) {
        qCWarning(lcInstallerInstallLog) << "It seems that this sender was not registered in the right way:"
                                         << part;
        return;
    }

    double size;
    double value;
    if (m_undoMode) {
        size = share * m_undoStartPercentage * fraction;
        value = (m_basePercentage - size) + allPendingCalculatedPartPercentages(name);
    } else {
        // With 10 manual and 5 reserved points, 85 remain for the parts: a share of 0.5 at
        // fraction 0.4 gives a size of 17, and from base 0 a value of 27.
        size = share * (100 - (m_manualPercentagePoints + m_reservePercentagePoints)) * fraction;
        value = allPendingCalculatedPartPercentages(name)
            + ((m_basePercentage + m_manualPercentagePoints) + size);
    }

    if (value < 0) {
        qCDebug(lcDeveloperBuild) << value << "is smaller than 0 - this should not happen more than once";
        value = 0;
    } else if (value > 100) {
        qCDebug(lcDeveloperBuild) << value << "is bigger than 100 - this should not happen more than once";
        value = 100;
    }

    // Whole percents are compared, so a step back within the same rounded number stays quiet. The
    // new value is taken even after the warning.
    const bool backwards = m_undoMode ? progressInPercentage() < rounded(value)
                                      : rounded(value) < progressInPercentage();
    if (backwards)
        qCWarning(lcInstallerInstallLog) << "Something is wrong with the calculation of the progress.";

    m_currentPercentage = value;
    if (fraction < 1) {
        setPendingPartPercentage(name, size);
    } else {
        // The finished size moves from pending to base, and the 0 left behind keeps it from being
        // counted in both.
        m_basePercentage += m_undoMode ? -size : size;
        setPendingPartPercentage(name, 0);
    }
    printProgressPercentage(progressInPercentage());
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    // While undoing, the points are counted but the percentage stays as it is.
    m_manualPercentagePoints += value;
    if (m_undoMode)
        return;
    m_currentPercentage = qMin(m_currentPercentage + value, 100.0);
    // Pending events are handled here, so other slots may run before this call returns.
    QCoreApplication::processEvents();
}

// Tops the progress up to 100 % at the end of a job.
void ProgressCoordinator::completeProgress()
{
    // From 72.3 the rounded 72 leads to 28 added points, and the cap in
    // addManualPercentagePoints() turns 100.3 into 100.
    if (progressInPercentage() < 100)
        addManualPercentagePoints(100 - progressInPercentage());
}

void ProgressCoordinator::addReservePercentagePoints(int value)
{
    // Reserving moves nothing by itself: with 10 reserved, parts whose shares add up to 1 end at
    // 90 until manual points fill the gap.
    m_reservePercentagePoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    printProgressMessage(text);
    printProgressPercentage(progressInPercentage());
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    // The detail text keeps its line breaks, but the label is a single line: they are removed
    // without a space in their place.
    QString label = text;
    label.remove(QLatin1Char('\n'));
    if (label != m_currentLabelText) {
        m_currentLabelText = label;
        printProgressMessage(label);
        printProgressPercentage(progressInPercentage());
    }
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitAdditionalProgressStatus(const QString &status)
{
    emit additionalProgressStatusChanged(status);
}

// In verbose runs: the spinner and the percentage on the console.
void ProgressCoordinator::printProgressPercentage(int progress)
{
    if (!LoggingHandler::instance().isVerbose())
        return;
    qCDebug(lcProgressIndicator).noquote() << QStringLiteral("[%1 %2%]")
        .arg(QLatin1Char(m_spinner.characters[m_spinner.position])).arg(progress);
    // The modulus must match the number of spinner characters.
    m_spinner.position = (m_spinner.position + 1) % 4;
}

void ProgressCoordinator::printProgressMessage(const QString &message)
{
    if (lcInstallerInstallLog().isDebugEnabled())
        qCDebug(lcInstallerInstallLog).noquote().nospace() << message;
}

// Finished parts hold 0: their size has moved into the base percentage.
double ProgressCoordinator::allPendingCalculatedPartPercentages(const QString &excludeKeyName) const
{
    return m_pendingSum - m_pendingPartPercentages.value(excludeKeyName);
}

void ProgressCoordinator::setPendingPartPercentage(const QString &name, double size)
{
    // The reference creates a 0 entry for a new name. Only the difference goes into the sum: a
    // change from 10 to 17 adds 7.
    double &pending = m_pendingPartPercentages[name];
    m_pendingSum += size - pending;
    pending = size;
}

} // namespace Karvo
