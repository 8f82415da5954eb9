/*
 * Builds a scrollable column with a message label, an install section, an uninstall section and a
 * stretching spacer. setupUi creates the widgets from the outside in, gives them object names,
 * then sets the texts and connects slots by name. It must run before any member is used, as the
 * pointers are uninitialised until then. Both trees come from summaryTree, which lets them grow
 * with their rows so that the surrounding area does the scrolling.
 */
#ifndef KARVO_UI_COMPONENTSUMMARYFORM_H
#define KARVO_UI_COMPONENTSUMMARYFORM_H

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

// The form of the ready-for-installation summary. Its widgets belong to the
// form widget; the structure only points to them.
class Ui_ComponentSummaryForm
{
public:
    QVBoxLayout *mainVLayout;
    QScrollArea *ComponentSummaryScrollArea;
    QWidget *scrollAreaWidgetContents;
    QVBoxLayout *ScrollAreaLayout;
    QLabel *RemoveAllMsgLabel;
    QWidget *InstallComponentsWidget;
    QVBoxLayout *verticalLayout_2;
    QLabel *InstallMsgLabel;
    QTreeView *InstallComponentsTreeview;
    QWidget *UninstallComponentsWidget;
    QVBoxLayout *verticalLayout_3;
    QLabel *UninstallMsgLabel;
    QTreeView *UninstallComponentsTreeview;
    // Not a widget: the layout it is added to owns it.
    QSpacerItem *verticalSpacer;

    void setupUi(QWidget *form)
    {
        // A name the caller has already given is kept, since style sheets or lookups may depend on
        // it.
        if (form->objectName().isEmpty())
            form->setObjectName(QStringLiteral("ComponentSummaryForm"));
        form->resize(546, 238);
        form->setWindowTitle(QStringLiteral("Form"));

        mainVLayout = new QVBoxLayout(form);
        mainVLayout->setObjectName(QStringLiteral("mainVLayout"));
        mainVLayout->setContentsMargins(0, 0, -1, -1);
        ComponentSummaryScrollArea = new QScrollArea(form);
        ComponentSummaryScrollArea->setObjectName(QStringLiteral("ComponentSummaryScrollArea"));
        // Lets the contents follow the width of the area; otherwise they would keep their own size
        // and the labels would not wrap to the visible width.
        ComponentSummaryScrollArea->setWidgetResizable(true);
        // Created without a parent, because setWidget below hands it to the scroll area.
        scrollAreaWidgetContents = new QWidget();
        scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
        scrollAreaWidgetContents->setGeometry(QRect(0, 0, 537, 229));
        ScrollAreaLayout = new QVBoxLayout(scrollAreaWidgetContents);
        ScrollAreaLayout->setObjectName(QStringLiteral("ScrollAreaLayout"));
        ScrollAreaLayout->setContentsMargins(-1, 0, -1, -1);

        RemoveAllMsgLabel = new QLabel(scrollAreaWidgetContents);
        RemoveAllMsgLabel->setObjectName(QStringLiteral("RemoveAllMsgLabel"));
        RemoveAllMsgLabel->setWordWrap(true);
        ScrollAreaLayout->addWidget(RemoveAllMsgLabel);

        InstallComponentsWidget = new QWidget(scrollAreaWidgetContents);
        InstallComponentsWidget->setObjectName(QStringLiteral("InstallComponentsWidget"));
        verticalLayout_2 = new QVBoxLayout(InstallComponentsWidget);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, -1, -1, -1);
        InstallMsgLabel = new QLabel(InstallComponentsWidget);
        InstallMsgLabel->setObjectName(QStringLiteral("InstallMsgLabel"));
        InstallMsgLabel->setWordWrap(true);
        verticalLayout_2->addWidget(InstallMsgLabel);
        // Minimum treats the size hint as a lower bound: the install tree is not squeezed below
        // its rows but may take spare height.
        InstallComponentsTreeview = summaryTree(InstallComponentsWidget,
            QStringLiteral("InstallComponentsTreeview"), QSizePolicy::Minimum);
        verticalLayout_2->addWidget(InstallComponentsTreeview);
        ScrollAreaLayout->addWidget(InstallComponentsWidget);

        UninstallComponentsWidget = new QWidget(scrollAreaWidgetContents);
        UninstallComponentsWidget->setObjectName(QStringLiteral("UninstallComponentsWidget"));
        verticalLayout_3 = new QVBoxLayout(UninstallComponentsWidget);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        verticalLayout_3->setContentsMargins(0, -1, -1, -1);
        UninstallMsgLabel = new QLabel(UninstallComponentsWidget);
        UninstallMsgLabel->setObjectName(QStringLiteral("UninstallMsgLabel"));
        UninstallMsgLabel->setWordWrap(true);
        verticalLayout_3->addWidget(UninstallMsgLabel);
        // Maximum treats the size hint as an upper bound, so unlike the install tree this one
        // never grows past its rows.
        UninstallComponentsTreeview = summaryTree(UninstallComponentsWidget,
            QStringLiteral("UninstallComponentsTreeview"), QSizePolicy::Maximum);
        verticalLayout_3->addWidget(UninstallComponentsTreeview);
        ScrollAreaLayout->addWidget(UninstallComponentsWidget);

        // Has no height of its own and takes what is left over, which keeps the sections at the
        // top when there are few rows.
        verticalSpacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        ScrollAreaLayout->addItem(verticalSpacer);

        // Set after the contents have their layout, which QScrollArea requires for the widget to
        // be sized and shown properly.
        ComponentSummaryScrollArea->setWidget(scrollAreaWidgetContents);
        mainVLayout->addWidget(ComponentSummaryScrollArea);

        retranslateUi(form);
        // Matches slots of the form named on_<object>_<signal> with its child objects, so it has
        // to come after all widgets exist and carry their names.
        QMetaObject::connectSlotsByName(form);
    }

    // Sets texts only, so it can be called again after a language change. Doing so also empties
    // RemoveAllMsgLabel, and a message placed there has to be set again.
    void retranslateUi(QWidget *)
    {
        const char *context = "ComponentSummaryForm";
        RemoveAllMsgLabel->setText(QString());
        InstallMsgLabel->setText(QCoreApplication::translate(context, "You are installing"));
        UninstallMsgLabel->setText(QCoreApplication::translate(context, "You are uninstalling"));
    }

private:
    static QTreeView *summaryTree(QWidget *parent, const QString &name, QSizePolicy::Policy vertical)
    {
        auto *view = new QTreeView(parent);
        view->setObjectName(name);
        QSizePolicy policy(QSizePolicy::Expanding, vertical);
        // A new policy starts without the height-for-width flag, so the view's own flag is carried
        // over before the policy replaces the old one.
        policy.setHeightForWidth(view->sizePolicy().hasHeightForWidth());
        view->setSizePolicy(policy);
        view->setFrameShape(QFrame::NoFrame);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Ties the size hint to the contents, which gives the vertical policy its meaning here.
        // With the view's own vertical scroll bar off, rows beyond its height could be reached
        // only through the outer scroll area.
        view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        // Keeps the view from scrolling by itself when the mouse is dragged near its edge.
        view->setAutoScroll(false);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        return view;
    }
};

#endif // KARVO_UI_COMPONENTSUMMARYFORM_H
