#ifndef KARVO_HORIZONTALRULER_H
#define KARVO_HORIZONTALRULER_H

#include <QWidget>

namespace Karvo {

// A 4-pixel-high engraved separator line.
class HorizontalRuler : public QWidget
{
    Q_OBJECT

public:
    explicit HorizontalRuler(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace Karvo

#endif // KARVO_HORIZONTALRULER_H
