/*
 * Builds a login form for a site that asks for a username and password, laid out on a two-column
 * grid with labels on the left and input on the right. setupUi creates the widgets, has
 * retranslateUi fill in their texts and then connects the buttons, so it must run before a caller
 * touches a member or calls retranslateUi. The widgets belong to the dialog and go away with it.
 * The site text is a template that the caller completes.
 */
#ifndef KARVO_UI_SERVERAUTHENTICATIONDIALOG_H
#define KARVO_UI_SERVERAUTHENTICATIONDIALOG_H

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Karvo {

// The form of the server authentication dialog.
class Ui_ServerAuthenticationDialog
{
public:
    QGridLayout *gridLayout;
    QLabel *label;
    QLabel *label_2;
    QLineEdit *userEdit;
    QLabel *label_3;
    QLineEdit *passwordEdit;
    QDialogButtonBox *buttonBox;
    QLabel *label_4;
    QLabel *siteDescription;
    QSpacerItem *verticalSpacer;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("Karvo__ServerAuthenticationDialog"));
        dialog->resize(330, 137);

        // Grid rows: 0 heading, 1 site, 2 username, 3 password, 4 spacer, 5 buttons. The widgets
        // are created in a different order, so the row argument, not the place in the code,
        // decides where each one appears.
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("label"));
        label->setWordWrap(false);
        // The last two arguments are row and column span: the heading covers both columns.
        gridLayout->addWidget(label, 0, 0, 1, 2);

        label_2 = new QLabel(dialog);
        label_2->setObjectName(QStringLiteral("label_2"));
        gridLayout->addWidget(label_2, 2, 0, 1, 1);
        userEdit = new QLineEdit(dialog);
        userEdit->setObjectName(QStringLiteral("userEdit"));
        gridLayout->addWidget(userEdit, 2, 1, 1, 1);

        label_3 = new QLabel(dialog);
        label_3->setObjectName(QStringLiteral("label_3"));
        gridLayout->addWidget(label_3, 3, 0, 1, 1);
        passwordEdit = new QLineEdit(dialog);
        passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
        passwordEdit->setEchoMode(QLineEdit::Password);
        gridLayout->addWidget(passwordEdit, 3, 1, 1, 1);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

        label_4 = new QLabel(dialog);
        label_4->setObjectName(QStringLiteral("label_4"));
        gridLayout->addWidget(label_4, 1, 0, 1, 1);

        siteDescription = new QLabel(dialog);
        siteDescription->setObjectName(QStringLiteral("siteDescription"));
        // font() gives a copy, so the bold weight takes effect only through setFont.
        QFont font = siteDescription->font();
        font.setWeight(QFont::Bold);
        siteDescription->setFont(font);
        siteDescription->setWordWrap(true);
        gridLayout->addWidget(siteDescription, 1, 1, 1, 1);

        // Takes up spare height, which keeps the input rows together and the buttons at the
        // bottom.
        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(verticalSpacer, 4, 0, 1, 1);

        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // Matches slots to children by object name, so it comes after all names are set.
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog *dialog)
    {
        const char *context = "Karvo::ServerAuthenticationDialog";
        dialog->setWindowTitle(QCoreApplication::translate(context, "Server Requires Authentication"));
        label->setText(QCoreApplication::translate(context,
            "You need to supply a username and password to access this site."));
        label_2->setText(QCoreApplication::translate(context, "Username:"));
        label_3->setText(QCoreApplication::translate(context, "Password:"));
        label_4->setText(QString());
        // Both markers stay in the label until the caller replaces them, and every run of this
        // method brings them back.
        siteDescription->setText(QCoreApplication::translate(context, "%1 at %2"));
    }
};

} // namespace Karvo

#endif // KARVO_UI_SERVERAUTHENTICATIONDIALOG_H
