#ifndef KARVO_CLICKABLELABEL_H
#define KARVO_CLICKABLELABEL_H

#include <QLabel>

namespace Karvo {

// An underlined rich-text label that acts as a link-like button.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    ClickableLabel(const QString &text, const QString &objectName, QWidget *parent);

Q_SIGNALS:
    void clicked();

protected:
    bool event(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
};

} // namespace Karvo

#endif // KARVO_CLICKABLELABEL_H
