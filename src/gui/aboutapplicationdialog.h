#ifndef KARVO_ABOUTAPPLICATIONDIALOG_H
#define KARVO_ABOUTAPPLICATIONDIALOG_H

#include <QDialog>

namespace Karvo {
class PackageManagerCore;
}

// The about box: the product in the title, the application icon and how the
// program was built.
class AboutApplicationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AboutApplicationDialog)

public:
    explicit AboutApplicationDialog(Karvo::PackageManagerCore *core, QWidget *parent = nullptr);
};

#endif // KARVO_ABOUTAPPLICATIONDIALOG_H
