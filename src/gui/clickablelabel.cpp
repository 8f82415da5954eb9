/*
 * Shows underlined rich text with a hand cursor and emits clicked() on a mouse press.
 */
#include "clickablelabel.h"

#include <QEvent>

namespace Karvo {

ClickableLabel::ClickableLabel(const QString &text, const QString &objectName, QWidget *parent)
    : QLabel(text, parent)
{
    setObjectName(objectName);
    setOpenExternalLinks(true);
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
}

bool ClickableLabel::event(QEvent *e)
{
    if (e->type() == QEvent::Enter)
        setCursor(Qt::PointingHandCursor);
    return QLabel::event(e);
}

void ClickableLabel::mousePressEvent(QMouseEvent *)
{
    // The signal comes at the press, with whichever button, and QLabel's own press handling is not
    // run.
    emit clicked();
}

} // namespace Karvo
