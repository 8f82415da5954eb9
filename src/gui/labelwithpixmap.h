/*
 * Pairs two child labels in one widget whose size hint follows the current text and icon and whose
 * own painting lets style sheets reach its background.
 */
#ifndef KARVO_LABELWITHPIXMAP_H
#define KARVO_LABELWITHPIXMAP_H

#include <QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
QT_END_NAMESPACE

namespace Karvo {

// An icon followed by a word-wrapped text.
class LabelWithPixmap : public QWidget
{
    Q_OBJECT

public:
    LabelWithPixmap(const QString &text, QString pixmapPath, QWidget *parent = nullptr);

    void setWarningText(const QString &text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_textLabel;
    QLabel *m_pixmapLabel;
};

} // namespace Karvo

#endif // KARVO_LABELWITHPIXMAP_H
