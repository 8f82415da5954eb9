/*
 * Builds a settings dialog with three tabs, for proxies, repositories and the local cache, above
 * an OK and Cancel row. setupUi creates the tab widget first, since each page method adds its page
 * to it, then calls retranslateUi for the texts and last makes the connections. The pages are
 * added with empty titles, which retranslateUi sets by looking up each page's index. The proxy
 * fields follow the manual proxy radio button through the list in manualProxyWidgets. Loading,
 * checking and storing the settings is left to the code that uses the form.
 */
#ifndef UI_SETTINGSDIALOG_H
#define UI_SETTINGSDIALOG_H

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

// The form of the settings dialog.
class Ui_SettingsDialog
{
public:
    // The pointers are uninitialised until setupUi has run. The dialog owns the widgets through
    // its object tree, so this class frees none of them.
    QVBoxLayout *verticalLayout_3;
    QTabWidget *tabWidget;
    QWidget *m_network;
    QVBoxLayout *verticalLayout_2;
    QRadioButton *m_noProxySettings;
    QRadioButton *m_systemProxySettings;
    QRadioButton *m_manualProxySettings;
    // Groups the proxy fields in a grid of their own below the radio buttons. It stays enabled
    // itself; its children are switched one by one.
    QWidget *m_rootWidget;
    QGridLayout *gridLayout_3;
    QLabel *m_httpProxyLabel;
    QLineEdit *m_httpProxy;
    QLabel *m_httpProxyPortLabel;
    QSpinBox *m_httpProxyPort;
    // An empty container below the HTTP proxy row, with gridLayout_2 ready to take widgets. Being
    // in manualProxyWidgets, it also disables whatever is put inside it.
    QWidget *m_httpAuthWidget;
    QGridLayout *gridLayout_2;
    QLabel *m_ftpProxyLabel;
    QLineEdit *m_ftpProxy;
    QLabel *m_ftpProxyPortLabel;
    QSpinBox *m_ftpProxyPort;
    QWidget *m_ftpAuthWidget;
    // The grid inside m_ftpAuthWidget, not the one that arranges the page; that is gridLayout_3.
    QGridLayout *gridLayout;
    QSpacerItem *verticalSpacer;
    QWidget *m_repositories;
    QVBoxLayout *verticalLayout;
    // Despite its name it sits on the repositories page, above the tree, and not among the proxy
    // fields.
    QLabel *m_httpAuthLabel;
    QTreeWidget *m_repositoriesView;
    QCheckBox *m_useTmpRepositories;
    QHBoxLayout *horizontalLayout;
    QPushButton *m_addRepository;
    QPushButton *m_removeRepository;
    QPushButton *m_testRepository;
    QPushButton *m_selectAll;
    QPushButton *m_deselectAll;
    QSpacerItem *horizontalSpacer;
    QPushButton *m_showPasswords;
    QWidget *m_localCache;
    QVBoxLayout *verticalLayout_5;
    QLabel *m_cacheDescriptionLabel;
    QHBoxLayout *horizontalLayout_2;
    QLabel *m_cachePathLabel;
    QLineEdit *m_cachePathLineEdit;
    QSpacerItem *verticalSpacer_2;
    QLabel *m_clearCacheProgressLabel;
    QProgressBar *m_clearCacheProgressBar;
    QSpacerItem *verticalSpacer_3;
    QPushButton *m_clearPushButton;
    QDialogButtonBox *buttonBox;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("SettingsDialog"));
        dialog->resize(543, 443);

        verticalLayout_3 = new QVBoxLayout(dialog);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        tabWidget = new QTabWidget(dialog);
        tabWidget->setObjectName(QStringLiteral("tabWidget"));

        // The page methods use tabWidget and must follow its creation. Their order is the order of
        // the tabs.
        setupNetworkPage();
        setupRepositoriesPage();
        setupLocalCachePage();

        verticalLayout_3->addWidget(tabWidget);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        verticalLayout_3->addWidget(buttonBox);

        // Writes to widgets of all three pages and looks the pages up in tabWidget, so it can only
        // run once they are all built and added.
        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // toggled carries the new checked state, which goes straight to setEnabled: choosing
        // manual enables the ten widgets, choosing another radio button sends false and disables
        // them. The signal comes only on a change, so the starting state is set in
        // setupNetworkPage.
        for (QWidget *widget : manualProxyWidgets())
            QObject::connect(m_manualProxySettings, &QRadioButton::toggled, widget, &QWidget::setEnabled);
        // The dialog opens on the network page, the first one added.
        tabWidget->setCurrentIndex(0);
        // Searches the dialog's children at all depths, so the pages must already be in the tab
        // widget for their buttons to be found. A slot such as on_m_addRepository_clicked in the
        // dialog is connected by that name; renaming an object breaks the link without a compile
        // error.
        QMetaObject::connectSlotsByName(dialog);
    }

    // Sets only texts, titles and tooltips, so it can run again after a language change without
    // touching what the user entered.
    void retranslateUi(QDialog *dialog)
    {
        const char *context = "SettingsDialog";
        dialog->setWindowTitle(QCoreApplication::translate(context, "Settings"));
        m_noProxySettings->setText(QCoreApplication::translate(context, "No proxy"));
        m_systemProxySettings->setText(QCoreApplication::translate(context, "System proxy settings"));
        m_manualProxySettings->setText(QCoreApplication::translate(context, "Manual proxy configuration"));
        m_httpProxyLabel->setText(QCoreApplication::translate(context, "HTTP proxy:"));
        m_httpProxyPortLabel->setText(QCoreApplication::translate(context, "Port:"));
        m_ftpProxyLabel->setText(QCoreApplication::translate(context, "FTP proxy:"));
        m_ftpProxyPortLabel->setText(QCoreApplication::translate(context, "Port:"));
        // Tab titles belong to the tab widget and not to the page, hence the lookup by page. This
        // keeps working if the tabs are reordered.
        tabWidget->setTabText(tabWidget->indexOf(m_network), QCoreApplication::translate(context, "Network"));
        m_httpAuthLabel->setText(QCoreApplication::translate(context,
            "Add Username and Password for authentication if needed."));
        m_useTmpRepositories->setText(QCoreApplication::translate(context, "Use temporary repositories only"));
        m_addRepository->setText(QCoreApplication::translate(context, "Add"));
        m_removeRepository->setText(QCoreApplication::translate(context, "Remove"));
        m_testRepository->setText(QCoreApplication::translate(context, "Test"));
        m_selectAll->setText(QCoreApplication::translate(context, "Select All"));
        m_deselectAll->setText(QCoreApplication::translate(context, "Deselect All"));
        m_showPasswords->setText(QCoreApplication::translate(context, "Show Passwords"));
        tabWidget->setTabText(tabWidget->indexOf(m_repositories),
            QCoreApplication::translate(context, "Repositories"));
        m_cacheDescriptionLabel->setText(QCoreApplication::translate(context,
            "The meta information from remote repositories is cached to disk to improve loading "
            "times. You may select another directory to store the cache or clear the contents of "
            "the current cache."));
        m_cachePathLabel->setText(QCoreApplication::translate(context, "Path for cache:"));
        m_clearCacheProgressLabel->setText(QCoreApplication::translate(context, "Clearing cache..."));
        // QProgressBar replaces %p with the percentage and keeps the last % as it is: 42 of 100
        // reads "42%". With the 0 to 0 range set in setupLocalCachePage there is no percentage to
        // show.
        m_clearCacheProgressBar->setFormat(QCoreApplication::translate(context, "%p%"));
        m_clearPushButton->setToolTip(QCoreApplication::translate(context,
            "Deletes the contents of the cache directory"));
        m_clearPushButton->setText(QCoreApplication::translate(context, "Clear cache"));
        tabWidget->setTabText(tabWidget->indexOf(m_localCache),
            QCoreApplication::translate(context, "Local cache"));
    }

private:
    // The widgets that make sense only for a manual proxy. Both the initial disabling in
    // setupNetworkPage and the connections in setupUi go through this list, so a proxy field added
    // here gets both. It reads the member pointers, so it must not be called before the network
    // page's widgets exist.
    QList<QWidget *> manualProxyWidgets() const
    {
        return { m_httpProxyLabel, m_httpProxy, m_httpProxyPortLabel, m_httpProxyPort,
                 m_httpAuthWidget, m_ftpProxyLabel, m_ftpProxy, m_ftpProxyPortLabel,
                 m_ftpProxyPort, m_ftpAuthWidget };
    }

    // An empty grid with the style's left margin only.
    static QWidget *authWidget(QWidget *parent, const QString &name, QGridLayout **layout,
        const QString &layoutName)
    {
        // The new grid is handed back through the layout argument, so that the caller's member
        // points to it, while the widget is the return value. The grid is installed on the widget
        // and is deleted with it.
        auto *widget = new QWidget(parent);
        widget->setObjectName(name);
        *layout = new QGridLayout(widget);
        (*layout)->setObjectName(layoutName);
        (*layout)->setContentsMargins(-1, 0, 0, 0);
        return widget;
    }

    // Creates a spin box for a port number, from QSpinBox's default minimum of 0 up to 65535.
    static QSpinBox *portBox(QWidget *parent, const QString &name)
    {
        auto *box = new QSpinBox(parent);
        box->setObjectName(name);
        // The default maximum of QSpinBox is 99, so without this line a port such as 8080 would be
        // cut to 99.
        box->setMaximum(65535);
        return box;
    }

    // Creates a named label without text; retranslateUi supplies the text. The parent owns the
    // label, as with the other helpers here.
    static QLabel *label(QWidget *parent, const QString &name)
    {
        auto *label = new QLabel(parent);
        label->setObjectName(name);
        return label;
    }

    static QLineEdit *lineEdit(QWidget *parent, const QString &name)
    {
        auto *edit = new QLineEdit(parent);
        edit->setObjectName(name);
        return edit;
    }

    // The object name given here is what connectSlotsByName later matches, so it should equal the
    // member's name.
    static QPushButton *pushButton(QWidget *parent, const QString &name)
    {
        auto *button = new QPushButton(parent);
        button->setObjectName(name);
        return button;
    }

    void setupNetworkPage()
    {
        // Created without a parent; addTab at the end of this method passes ownership to the tab
        // widget.
        m_network = new QWidget();
        m_network->setObjectName(QStringLiteral("m_network"));
        verticalLayout_2 = new QVBoxLayout(m_network);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        m_noProxySettings = new QRadioButton(m_network);
        m_noProxySettings->setObjectName(QStringLiteral("m_noProxySettings"));
        // The three radio buttons share m_network as parent and so exclude each other. With this
        // one checked, the form starts without a proxy and with the manual fields disabled.
        m_noProxySettings->setChecked(true);
        verticalLayout_2->addWidget(m_noProxySettings);
        m_systemProxySettings = new QRadioButton(m_network);
        m_systemProxySettings->setObjectName(QStringLiteral("m_systemProxySettings"));
        verticalLayout_2->addWidget(m_systemProxySettings);
        m_manualProxySettings = new QRadioButton(m_network);
        m_manualProxySettings->setObjectName(QStringLiteral("m_manualProxySettings"));
        verticalLayout_2->addWidget(m_manualProxySettings);

        m_rootWidget = new QWidget(m_network);
        m_rootWidget->setObjectName(QStringLiteral("m_rootWidget"));
        // Columns: 0 label, 1 address, 2 port label, 3 port. Rows: 0 HTTP, 1 its container, 2 FTP,
        // 3 its container and the spacer.
        gridLayout_3 = new QGridLayout(m_rootWidget);
        gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
        m_httpProxyLabel = label(m_rootWidget, QStringLiteral("m_httpProxyLabel"));
        gridLayout_3->addWidget(m_httpProxyLabel, 0, 0, 1, 1);
        m_httpProxy = lineEdit(m_rootWidget, QStringLiteral("m_httpProxy"));
        gridLayout_3->addWidget(m_httpProxy, 0, 1, 1, 1);
        m_httpProxyPortLabel = label(m_rootWidget, QStringLiteral("m_httpProxyPortLabel"));
        gridLayout_3->addWidget(m_httpProxyPortLabel, 0, 2, 1, 1);
        m_httpProxyPort = portBox(m_rootWidget, QStringLiteral("m_httpProxyPort"));
        gridLayout_3->addWidget(m_httpProxyPort, 0, 3, 1, 1);
        m_httpAuthWidget = authWidget(m_rootWidget, QStringLiteral("m_httpAuthWidget"),
            &gridLayout_2, QStringLiteral("gridLayout_2"));
        gridLayout_3->addWidget(m_httpAuthWidget, 1, 0, 1, 1);
        m_ftpProxyLabel = label(m_rootWidget, QStringLiteral("m_ftpProxyLabel"));
        gridLayout_3->addWidget(m_ftpProxyLabel, 2, 0, 1, 1);
        m_ftpProxy = lineEdit(m_rootWidget, QStringLiteral("m_ftpProxy"));
        gridLayout_3->addWidget(m_ftpProxy, 2, 1, 1, 1);
        m_ftpProxyPortLabel = label(m_rootWidget, QStringLiteral("m_ftpProxyPortLabel"));
        gridLayout_3->addWidget(m_ftpProxyPortLabel, 2, 2, 1, 1);
        m_ftpProxyPort = portBox(m_rootWidget, QStringLiteral("m_ftpProxyPort"));
        gridLayout_3->addWidget(m_ftpProxyPort, 2, 3, 1, 1);
        m_ftpAuthWidget = authWidget(m_rootWidget, QStringLiteral("m_ftpAuthWidget"),
            &gridLayout, QStringLiteral("gridLayout"));
        gridLayout_3->addWidget(m_ftpAuthWidget, 3, 0, 1, 1);
        // Wants no height of its own but takes what is left over, so the proxy rows stay at the
        // top of the grid.
        verticalSpacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout_3->addItem(verticalSpacer, 3, 2, 1, 1);
        verticalLayout_2->addWidget(m_rootWidget);
        // Matches the unchecked manual button. It has to come after the last widget of the list is
        // created, as manualProxyWidgets would otherwise hand out uninitialised pointers.
        for (QWidget *widget : manualProxyWidgets())
            widget->setEnabled(false);
        // The empty title is filled in by retranslateUi.
        tabWidget->addTab(m_network, QString());
    }

    // Stacks a hint, the repository tree, a check box and a row of buttons. The tree gets no
    // columns or entries here; those are up to the code that uses the form.
    void setupRepositoriesPage()
    {
        m_repositories = new QWidget();
        m_repositories->setObjectName(QStringLiteral("m_repositories"));
        verticalLayout = new QVBoxLayout(m_repositories);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        m_httpAuthLabel = label(m_repositories, QStringLiteral("m_httpAuthLabel"));
        verticalLayout->addWidget(m_httpAuthLabel);
        m_repositoriesView = new QTreeWidget(m_repositories);
        m_repositoriesView->setObjectName(QStringLiteral("m_repositoriesView"));
        verticalLayout->addWidget(m_repositoriesView);
        m_useTmpRepositories = new QCheckBox(m_repositories);
        m_useTmpRepositories->setObjectName(QStringLiteral("m_useTmpRepositories"));
        verticalLayout->addWidget(m_useTmpRepositories);

        // Gets its parent only when addLayout puts it into the page's layout below.
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        m_addRepository = pushButton(m_repositories, QStringLiteral("m_addRepository"));
        horizontalLayout->addWidget(m_addRepository);
        m_removeRepository = pushButton(m_repositories, QStringLiteral("m_removeRepository"));
        horizontalLayout->addWidget(m_removeRepository);
        m_testRepository = pushButton(m_repositories, QStringLiteral("m_testRepository"));
        horizontalLayout->addWidget(m_testRepository);
        m_selectAll = pushButton(m_repositories, QStringLiteral("m_selectAll"));
        horizontalLayout->addWidget(m_selectAll);
        m_deselectAll = pushButton(m_repositories, QStringLiteral("m_deselectAll"));
        horizontalLayout->addWidget(m_deselectAll);
        // Takes the spare width between the buttons, which pushes m_showPasswords to the right
        // edge.
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer);
        m_showPasswords = pushButton(m_repositories, QStringLiteral("m_showPasswords"));
        horizontalLayout->addWidget(m_showPasswords);
        verticalLayout->addLayout(horizontalLayout);
        tabWidget->addTab(m_repositories, QString());
    }

    // Stacks the description, the path row, the clearing progress and the clear button, with
    // stretching spacers above and below the progress part.
    void setupLocalCachePage()
    {
        m_localCache = new QWidget();
        m_localCache->setObjectName(QStringLiteral("m_localCache"));
        verticalLayout_5 = new QVBoxLayout(m_localCache);
        verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
        m_cacheDescriptionLabel = label(m_localCache, QStringLiteral("m_cacheDescriptionLabel"));
        // The description is several sentences long; without wrapping it would ask for the width
        // of one long line.
        m_cacheDescriptionLabel->setWordWrap(true);
        verticalLayout_5->addWidget(m_cacheDescriptionLabel);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        m_cachePathLabel = label(m_localCache, QStringLiteral("m_cachePathLabel"));
        horizontalLayout_2->addWidget(m_cachePathLabel);
        m_cachePathLineEdit = lineEdit(m_localCache, QStringLiteral("m_cachePathLineEdit"));
        horizontalLayout_2->addWidget(m_cachePathLineEdit);
        verticalLayout_5->addLayout(horizontalLayout_2);

        verticalSpacer_2 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout_5->addItem(verticalSpacer_2);
        m_clearCacheProgressLabel = label(m_localCache, QStringLiteral("m_clearCacheProgressLabel"));
        verticalLayout_5->addWidget(m_clearCacheProgressLabel);
        m_clearCacheProgressBar = new QProgressBar(m_localCache);
        m_clearCacheProgressBar->setObjectName(QStringLiteral("m_clearCacheProgressBar"));
        m_clearCacheProgressBar->setEnabled(true);
        // With minimum and maximum both 0, QProgressBar shows a busy indicator instead of a share
        // of work done. A caller that wants percentages must set a real range first.
        m_clearCacheProgressBar->setMaximum(0);
        m_clearCacheProgressBar->setValue(-1);
        verticalLayout_5->addWidget(m_clearCacheProgressBar);
        verticalSpacer_3 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout_5->addItem(verticalSpacer_3);

        m_clearPushButton = pushButton(m_localCache, QStringLiteral("m_clearPushButton"));
        // Maximum makes the size hint the upper limit of the width, so the button does not stretch
        // across the page as the vertical layout would otherwise make it.
        m_clearPushButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        verticalLayout_5->addWidget(m_clearPushButton);
        tabWidget->addTab(m_localCache, QString());
    }
};

#endif // UI_SETTINGSDIALOG_H
