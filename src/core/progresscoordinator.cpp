#include "progresscoordinator.h"

#include <common/globals.h>
#include <common/loggingutils.h>

#include <QCoreApplication>
#include <QPointer>

namespace Karvo {

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
{
}

ProgressCoordinator::~ProgressCoordinator() = default;

// Created on first use as a child of the application object.
ProgressCoordinator *ProgressCoordinator::instance()
{
    static QPointer<ProgressCoordinator> coordinator;
    if (!coordinator)
        coordinator = new ProgressCoordinator(QCoreApplication::instance());
    return coordinator;
}

void ProgressCoordinator::reset()
{
    m_pendingPartPercentages.clear();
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

// In verbose runs: the spinner and the percentage on the console.
void ProgressCoordinator::printProgressPercentage(int progress)
{
    if (!LoggingHandler::instance().isVerbose())
        return;
    qCDebug(lcProgressIndicator).noquote() << QStringLiteral("[%1 %2%]")
        .arg(QLatin1Char(m_spinner.characters[m_spinner.position])).arg(progress);
    m_spinner.position = (m_spinner.position + 1) % 4;
}

void ProgressCoordinator::printProgressMessage(const QString &message)
{
    if (lcInstallerInstallLog().isDebugEnabled())
        qCDebug(lcInstallerInstallLog).noquote().nospace() << message;
}

} // namespace Karvo
