#ifndef KARVO_SPACEWIDGET_H
#define KARVO_SPACEWIDGET_H

#include <core/packagemanagercore.h>

#include <QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
QT_END_NAMESPACE

namespace Karvo {

class LabelWithPixmap;

// One line with the space the selection needs or frees and the space
// available on the target's volume, with optional warnings.
class SpaceWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SpaceWidget)

public:
    SpaceWidget(PackageManagerCore *core, bool warnings, QWidget *parent = nullptr);

public Q_SLOTS:
    void installDirectoryChanged(const QString &newDirectory);
    void availableSpaceChanged(Karvo::PackageManagerCore::SpaceInfo spaceStatus);

public:
    Q_INVOKABLE void updateSpaceRequiredText();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PackageManagerCore *m_core;
    QLabel *m_requiredLabel;
    QLabel *m_availableLabel;
    LabelWithPixmap *m_spaceWarning = nullptr;
    LabelWithPixmap *m_spaceRecommendation = nullptr;
    bool m_warnings;
};

} // namespace Karvo

#endif // KARVO_SPACEWIDGET_H
