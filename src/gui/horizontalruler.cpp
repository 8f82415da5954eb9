/*
 * Draws a two-tone line along the bottom of a fixed-height widget, with colors from the palette.
 */
#include "horizontalruler.h"

#include <QPainter>

namespace Karvo {

HorizontalRuler::HorizontalRuler(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(4);
    setObjectName(QStringLiteral("HorizontalRuler"));
}

void HorizontalRuler::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(palette().color(QPalette::Mid));
    // At a height of 4, Mid fills row 2 up to the last pixel; Base takes that pixel and row 3.
    painter.drawLine(0, h - 2, w - 2, h - 2);
    painter.setPen(palette().color(QPalette::Base));
    painter.drawPoint(w - 1, h - 2);
    painter.drawLine(0, h - 1, w - 1, h - 1);
}

} // namespace Karvo
