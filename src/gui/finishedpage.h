#ifndef KARVO_FINISHEDPAGE_H
#define KARVO_FINISHEDPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
QT_END_NAMESPACE

namespace Karvo {

class ClickableLabel;

// The last page of a run: how it ended, where the product is, and whether to
// start it; a maintenance tool may go on to restart.
class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);

    void entering() override;
    void leaving() override;

public Q_SLOTS:
    void locationLinkActivated();
    void handleFinishClicked();
    void cleanupChangedConnects();

private:
    QLabel *m_msgLabel;
    ClickableLabel *m_locationLabel;
    QLabel *m_finishText;
    QCheckBox *m_runItCheckBox;
    QAbstractButton *m_finishButton = nullptr;
};

} // namespace Karvo

#endif // KARVO_FINISHEDPAGE_H
