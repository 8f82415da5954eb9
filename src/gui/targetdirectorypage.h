#ifndef KARVO_TARGETDIRECTORYPAGE_H
#define KARVO_TARGETDIRECTORYPAGE_H

#include "packagemanagerpage.h"

#include <QTimer>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
QT_END_NAMESPACE

namespace Karvo {

// Asks an installer where to install, checks the path while it is typed and
// stores it as "TargetDir" when the page is left.
class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);

    QString targetDir() const;
    void setTargetDir(const QString &dirName);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void dirRequested();

private:
    QLineEdit *m_lineEdit;
    QLabel *m_warningLabel;
    QTimer m_textChangeTimer;
};

} // namespace Karvo

#endif // KARVO_TARGETDIRECTORYPAGE_H
