/*
 * Declares the helper object that fills a page with progress widgets and keeps them current. Its
 * owner calls setupUi() once, then starts and stops the polling around a run. Log texts, status
 * texts and images come in through slots, and showDetailsChanged tells the owner that the user or
 * the code switched views.
 */
#ifndef KARVO_PERFORMINSTALLATIONFORM_H
#define KARVO_PERFORMINSTALLATIONFORM_H

#include <QObject>

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace Karvo {

class AspectRatioLabel;
class PackageManagerCore;

// The body of the perform-installation page: polls the progress coordinator
// and shows the progress, the details log or the product images.
class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationForm)

public:
    // The parent owns the form, but the widgets belong to the one given to setupUi().
    explicit PerformInstallationForm(PackageManagerCore *core, QObject *parent);

    void setupUi(QWidget *widget);

    void startUpdateProgress();
    void stopUpdateProgress();
    void enableDetails();
    void setDetailsWidgetVisible(bool visible);
    void setDetailsButtonEnabled(bool enabled);
    // The page uses this answer to decide whether it may switch on by itself.
    bool isShowingDetails() const;

Q_SIGNALS:
    void showDetailsChanged();

public Q_SLOTS:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onAdditionalProgressStatusChanged(const QString &status);
    void setImageFromFileName(const QString &fileName, const QString &url);

private:
    // These pointers stay null until setupUi() has run, and the methods use them without a check.
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QScrollArea *m_productImagesScrollArea = nullptr;
    AspectRatioLabel *m_productImagesLabel = nullptr;
    QPushButton *m_detailsButton = nullptr;
    QTextEdit *m_detailsBrowser = nullptr;
    QTimer *m_updateTimer = nullptr;
    PackageManagerCore *m_core;
};

} // namespace Karvo

#endif // KARVO_PERFORMINSTALLATIONFORM_H
