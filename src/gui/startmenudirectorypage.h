#ifndef KARVO_STARTMENUDIRECTORYPAGE_H
#define KARVO_STARTMENUDIRECTORYPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLineEdit;
class QListWidget;
class QListWidgetItem;
QT_END_NAMESPACE

namespace Karvo {

// Lets the user choose or name the program-menu folder for the shortcuts and
// stores it as "StartMenuDir".
class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit StartMenuDirectoryPage(PackageManagerCore *core);

    QString startMenuDir() const;
    void setStartMenuDir(const QString &startMenuDir);

    void leaving() override;

private Q_SLOTS:
    void currentItemChanged(QListWidgetItem *current);

private:
    QString m_startMenuPath;
    QLineEdit *m_lineEdit;
    QListWidget *m_listWidget;
};

} // namespace Karvo

#endif // KARVO_STARTMENUDIRECTORYPAGE_H
