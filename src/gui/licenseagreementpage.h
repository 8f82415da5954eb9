#ifndef KARVO_LICENSEAGREEMENTPAGE_H
#define KARVO_LICENSEAGREEMENTPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;
QT_END_NAMESPACE

namespace Karvo {

// Shows the licences of the components about to be installed; the run goes
// on only after they are accepted.
class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT

public:
    // Clicks a button when the mouse is released over the watched widget.
    class ClickForwarder : public QObject
    {
    public:
        explicit ClickForwarder(QAbstractButton *button);

    protected:
        bool eventFilter(QObject *object, QEvent *event) override;

    private:
        QAbstractButton *m_abstractButton;
    };

    explicit LicenseAgreementPage(PackageManagerCore *core);

    bool isComplete() const override;
    void entering() override;

    Q_INVOKABLE void setInfoText(const QString &text);

private Q_SLOTS:
    void openLicenseUrl(const QUrl &url);
    void currentItemChanged(QListWidgetItem *current);

private:
    QLabel *m_licenseInfoLabel;
    QTextBrowser *m_textBrowser;
    QListWidget *m_licenseListWidget;
    QCheckBox *m_acceptCheckBox;
    QLabel *m_acceptLabel;
};

} // namespace Karvo

#endif // KARVO_LICENSEAGREEMENTPAGE_H
