/*
 * Lays an icon and a wrapping text label side by side and computes a size hint from their current
 * contents. The labels start without a parent; the layout hands them to this widget, which then
 * deletes them.
 */
#include "labelwithpixmap.h"

#include <common/fileutils.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>

namespace Karvo {

LabelWithPixmap::LabelWithPixmap(const QString &text, QString pixmapPath, QWidget *parent)
    : QWidget(parent)
    , m_textLabel(new QLabel(text))
    , m_pixmapLabel(new QLabel)
{
    setObjectName(QStringLiteral("LabelWithPixmap"));
    auto *layout = new QHBoxLayout(this);

    // Has to come before QPixmap reads pixmapPath; the parameter is a copy, so a changed path
    // stays local.
    replaceHighDpiImage(pixmapPath);
    m_pixmapLabel->setObjectName(QStringLiteral("PixmapLabel"));
    m_pixmapLabel->setPixmap(QPixmap(pixmapPath));
    layout->addWidget(m_pixmapLabel, 0);

    m_textLabel->setObjectName(QStringLiteral("LabelText"));
    m_textLabel->setWordWrap(true);
    layout->addWidget(m_textLabel, 1);
}

void LabelWithPixmap::setWarningText(const QString &text)
{
    m_textLabel->setText(text);
}

// The whole text on one line beside the icon.
QSize LabelWithPixmap::sizeHint() const
{
    // For a text 100 wide and 16 high and a 32 by 32 icon, the hint goes from 110 by 16 to 142 by
    // 32, before spacing and margins. An empty text starts at 10 by 0.
    QSize hint(10, 0);
    const QString text = m_textLabel->text();
    if (!text.isEmpty()) {
        const QFontMetrics metrics(m_textLabel->font());
        hint = QSize(metrics.horizontalAdvance(text) + 10, metrics.height());
    }
    const QPixmap pixmap = m_pixmapLabel->pixmap();
    if (!pixmap.isNull()) {
        hint.rwidth() += pixmap.width();
        hint.setHeight(qMax(hint.height(), pixmap.height()));
    }
    const QMargins margins = layout()->contentsMargins();
    hint.rwidth() += layout()->spacing() + margins.left() + margins.right();
    hint.rheight() += margins.top() + margins.bottom();
    return hint;
}

void LabelWithPixmap::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass with its own paintEvent() must draw this primitive for a style sheet
    // background to appear.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace Karvo
