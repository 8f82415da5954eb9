#ifndef KARVO_ASPECTRATIOLABEL_H
#define KARVO_ASPECTRATIOLABEL_H

#include <QLabel>
#include <QPixmap>

namespace Karvo {

// Shows a picture scaled to the label with its aspect ratio kept, and opens
// an address when clicked.
class AspectRatioLabel : public QLabel
{
    Q_OBJECT

public:
    explicit AspectRatioLabel(QWidget *parent = nullptr);

    bool event(QEvent *e) override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    QPixmap scaledPixmap() const;

public Q_SLOTS:
    void setPixmap(const QPixmap &pixmap);
    void setPixmapAndUrl(const QPixmap &pixmap, const QString &url);
    void resizeEvent(QResizeEvent *event) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPixmap m_sourcePixmap;
    QString m_url;
    bool m_ignoreClicks = false;
};

} // namespace Karvo

#endif // KARVO_ASPECTRATIOLABEL_H
