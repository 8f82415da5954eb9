/*
 * Keeps the unscaled picture and gives QLabel a copy fitted to the current size, made anew from
 * the source on each resize so that quality is not lost step by step. A click opens the stored
 * address unless the window has only just become active.
 */
#include "aspectratiolabel.h"

#include <QDesktopServices>
#include <QEvent>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace Karvo {

AspectRatioLabel::AspectRatioLabel(QWidget *parent)
    : QLabel(parent)
{
    // A label holding a pixmap would otherwise refuse to shrink below that pixmap's size.
    setMinimumSize(1, 1);
    setScaledContents(false);
    setAlignment(Qt::AlignCenter);
}

bool AspectRatioLabel::event(QEvent *e)
{
    // The click that brings the window to the front should not open the address, so clicks count
    // again only 100 ms after activation.
    if (e->type() == QEvent::WindowDeactivate)
        m_ignoreClicks = true;
    else if (e->type() == QEvent::WindowActivate)
        QTimer::singleShot(100, this, [this] { m_ignoreClicks = false; });
    return QLabel::event(e);
}

QSize AspectRatioLabel::sizeHint() const
{
    const int w = width();
    return QSize(w, heightForWidth(w));
}

int AspectRatioLabel::heightForWidth(int width) const
{
    if (m_sourcePixmap.isNull())
        return height();
    // 64 bits: a tall picture in a wide label overflows a 32-bit product.
    const qint64 height = qint64(m_sourcePixmap.height()) * width / m_sourcePixmap.width();
    return int(qMin(height, qint64(maximumHeight())));
}

QPixmap AspectRatioLabel::scaledPixmap() const
{
    if (m_sourcePixmap.isNull())
        return QPixmap();
    const qreal ratio = m_sourcePixmap.devicePixelRatio();
    // The target is in device pixels: 100 wide at ratio 2 asks for 200.
    const QSize target(int(std::round(width() * ratio)), int(std::round(height() * ratio)));
    return m_sourcePixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void AspectRatioLabel::setPixmap(const QPixmap &pixmap)
{
    // A picture set without an address must not keep the previous one clickable.
    m_url.clear();
    m_sourcePixmap = pixmap;
    QLabel::setPixmap(scaledPixmap());
}

void AspectRatioLabel::setPixmapAndUrl(const QPixmap &pixmap, const QString &url)
{
    m_url = url;
    m_sourcePixmap = pixmap;
    QLabel::setPixmap(scaledPixmap());
}

void AspectRatioLabel::resizeEvent(QResizeEvent *event)
{
    Q_UNUSED(event)
    if (!m_sourcePixmap.isNull())
        QLabel::setPixmap(scaledPixmap());
}

void AspectRatioLabel::mousePressEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    if (!m_url.isEmpty() && !m_ignoreClicks)
        QDesktopServices::openUrl(QUrl(m_url, QUrl::TolerantMode));
}

} // namespace Karvo
