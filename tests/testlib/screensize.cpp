/*
 * Tells Qt, through its platform interface, that the primary screen has another geometry, and
 * reports the saved one again on destruction. A QGuiApplication with a screen must exist
 * throughout.
 */
#include "screensize.h"

#include <QGuiApplication>
#include <QScreen>

#include <qpa/qwindowsysteminterface.h>

namespace KarvoTest {

namespace {

void setGeometry(const QRect &geometry, const QRect &available)
{
    QWindowSystemInterface::handleScreenGeometryChange(QGuiApplication::primaryScreen(), geometry, available);
    // The change may be queued; flushing delivers it before the constructor or destructor returns.
    QWindowSystemInterface::flushWindowSystemEvents();
}

} // namespace

ScreenSize::ScreenSize(const QSize &size)
    : m_geometry(QGuiApplication::primaryScreen()->geometry())
    , m_available(QGuiApplication::primaryScreen()->availableGeometry())
{
    setGeometry(QRect(m_geometry.topLeft(), size), QRect(m_geometry.topLeft(), size));
}

ScreenSize::~ScreenSize()
{
    setGeometry(m_geometry, m_available);
}

} // namespace KarvoTest
