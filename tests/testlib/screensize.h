#ifndef SCREENSIZE_H
#define SCREENSIZE_H

#include <QRect>
#include <QSize>

namespace KarvoTest {

// The primary screen, as the program sees it, of another size for the
// object's life, as a display of that size would be; then of its own again.
class ScreenSize
{
    Q_DISABLE_COPY(ScreenSize)

public:
    explicit ScreenSize(const QSize &size);
    ~ScreenSize();

private:
    QRect m_geometry;
    QRect m_available;
};

} // namespace KarvoTest

#endif // SCREENSIZE_H
