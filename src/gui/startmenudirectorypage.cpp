/*
 * Offers the existing program-menu folders as suggestions for a name the user can also type. The
 * constructor reads the paths from the core and fills the list once, and picking an entry copies
 * its name into the line edit. The line edit is thus the single source for leaving(), which joins
 * the name to the chosen base path and stores the result.
 */
#include "startmenudirectorypage.h"

#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace Karvo {

namespace {

// The folders of a programs path; an empty path has none (an empty QDir
// would be the working directory).
QStringList menuFolders(const QString &path)
{
    if (path.isEmpty())
        return QStringList();
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
}

} // namespace

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("StartMenuDirectoryPage"));
    setColoredTitle(tr("Choose a Start Menu folder"));
    setPageListTitle(tr("Start Menu Folder"));
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    auto *layout = new QVBoxLayout(this);
    if (core->settings().wizardShowPageList())
        layout->setContentsMargins(0, -1, -1, -1);

    auto *msgLabel = new QLabel(this);
    msgLabel->setWordWrap(true);
    msgLabel->setText(tr("Select the Start Menu folder in which you would like to create the "
                         "program\u2019s shortcuts. You can also enter a name to create a new directory"));
    layout->addWidget(msgLabel);

    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("StartMenuPathLineEdit"));
    layout->addWidget(m_lineEdit);

    m_listWidget = new QListWidget(this);
    layout->addWidget(m_listWidget);

    const QString startMenuDir = core->value(QStringLiteral("StartMenuDir"));
    // The product name is the suggestion when the core holds no folder yet.
    m_lineEdit->setText(startMenuDir.isEmpty() ? productName() : startMenuDir);

    m_startMenuPath = core->value(QStringLiteral("UserStartMenuProgramsPath"));
    QStringList folders = menuFolders(m_startMenuPath);
    // An all-users installation lists the folders of both paths, but m_startMenuPath ends as the
    // all-users one. A folder found only in the user's path is therefore still stored below the
    // all-users path.
    if (core->value(QStringLiteral("AllUsers"), QStringLiteral("false")) == QLatin1String("true")) {
        m_startMenuPath = core->value(QStringLiteral("AllUsersStartMenuProgramsPath"));
        folders += menuFolders(m_startMenuPath);
    }
    // The same folder name may exist in both paths and should be listed once.
    folders.removeDuplicates();
    m_listWidget->addItems(folders);

    connect(m_listWidget, &QListWidget::currentItemChanged,
        this, &StartMenuDirectoryPage::currentItemChanged);
}

QString StartMenuDirectoryPage::startMenuDir() const
{
    return m_lineEdit->text().trimmed();
}

void StartMenuDirectoryPage::setStartMenuDir(const QString &startMenuDir)
{
    m_lineEdit->setText(startMenuDir.trimmed());
}

// With the base path "C:/Menu" and the name "Tools", the stored value is "C:/Menu/Tools". Without
// a base path the bare name is stored, as a leading slash would make it absolute.
void StartMenuDirectoryPage::leaving()
{
    const QString folder = startMenuDir();
    packageManagerCore()->setValue(QStringLiteral("StartMenuDir"),
        m_startMenuPath.isEmpty() ? folder : m_startMenuPath + QLatin1Char('/') + folder);
}

void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    // The list reports a null item when it no longer has a current one; the typed name is then
    // kept.
    if (current)
        setStartMenuDir(current->data(Qt::DisplayRole).toString());
}

} // namespace Karvo
