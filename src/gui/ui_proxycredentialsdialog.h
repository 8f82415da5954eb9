/*
 * Builds a small modal-style form that asks for a username and password, and keeps pointers to its
 * widgets for the code that uses the form. setupUi has to run before anything else: until then the
 * pointers are uninitialised, and retranslateUi writes through them. The dialog owns what is
 * created here, so the form deletes nothing and its pointers hold only as long as the dialog
 * lives. OK and Cancel lead to the dialog's accept and reject; nothing here reads what was typed.
 */
#ifndef KARVO_UI_PROXYCREDENTIALSDIALOG_H
#define KARVO_UI_PROXYCREDENTIALSDIALOG_H

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Karvo {

// The form of the proxy credentials dialog.
class Ui_ProxyCredentialsDialog
{
public:
    QVBoxLayout *verticalLayout;
    QLabel *infotext;
    QFormLayout *formLayout;
    QLabel *usernameLabel;
    QLineEdit *usernameLineEdit;
    QLabel *passwordLabel;
    QLineEdit *passwordLineEdit;
    QDialogButtonBox *buttonBox;

    void setupUi(QDialog *dialog)
    {
        // A name the caller has already given the dialog is kept.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("Karvo__ProxyCredentialsDialog"));
        dialog->resize(262, 114);

        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        infotext = new QLabel(dialog);
        infotext->setObjectName(QStringLiteral("infotext"));
        verticalLayout->addWidget(infotext);

        // Has no parent yet: addLayout below hands it to verticalLayout. The widgets placed in it
        // belong to the dialog from the start.
        formLayout = new QFormLayout();
        formLayout->setObjectName(QStringLiteral("formLayout"));
        usernameLabel = new QLabel(dialog);
        usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
        formLayout->setWidget(0, QFormLayout::LabelRole, usernameLabel);
        usernameLineEdit = new QLineEdit(dialog);
        usernameLineEdit->setObjectName(QStringLiteral("usernameLineEdit"));
        formLayout->setWidget(0, QFormLayout::FieldRole, usernameLineEdit);
        passwordLabel = new QLabel(dialog);
        passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
        formLayout->setWidget(1, QFormLayout::LabelRole, passwordLabel);
        passwordLineEdit = new QLineEdit(dialog);
        passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        formLayout->setWidget(1, QFormLayout::FieldRole, passwordLineEdit);
        verticalLayout->addLayout(formLayout);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        verticalLayout->addWidget(buttonBox);

        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // Connects slots of the dialog named like on_buttonBox_accepted, matching them by object
        // name, so the names must be set before this call.
        QMetaObject::connectSlotsByName(dialog);
    }

    // Can run again after a language change. Each run puts the raw %1 back into infotext, so the
    // caller has to fill it in again.
    void retranslateUi(QDialog *)
    {
        // Part of the lookup key: where no translation is found under this context, translate
        // returns the English text.
        const char *context = "Karvo::ProxyCredentialsDialog";
        infotext->setText(QCoreApplication::translate(context,
            "The proxy %1 requires a username and password."));
        usernameLabel->setText(QCoreApplication::translate(context, "Username:"));
        usernameLineEdit->setPlaceholderText(QCoreApplication::translate(context, "Username"));
        passwordLabel->setText(QCoreApplication::translate(context, "Password:"));
        passwordLineEdit->setPlaceholderText(QCoreApplication::translate(context, "Password"));
    }
};

} // namespace Karvo

#endif // KARVO_UI_PROXYCREDENTIALSDIALOG_H
