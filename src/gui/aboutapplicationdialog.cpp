/*
 * Builds the whole about box in its constructor: a grid with the icon on the left, the rich text
 * beside it and a close button below. The title depends on whether the core runs as an installer,
 * and the build details are fixed when the program is compiled.
 */
#include "aboutapplicationdialog.h"

#include "sourcerevision.h"

#include <common/version.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

AboutApplicationDialog::AboutApplicationDialog(Karvo::PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutApplicationDialog"));

    const QString productName = core->value(QStringLiteral("ProductName"));
    setWindowTitle(core->isInstaller() ? tr("About %1 installer").arg(productName)
                                       : tr("About %1 Maintenance Tool").arg(productName));

    auto *layout = new QGridLayout(this);
    // The dialog follows its layout's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *iconLabel = new QLabel(this);
    const QPixmap icon(core->settings().installerApplicationIcon());
    if (!icon.isNull())
        iconLabel->setPixmap(icon);

    const QLatin1String buildDate(__DATE__);
    // All five values go into one arg() call, so a percent sign inside a value is not taken for a
    // placeholder.
    const QString text = QStringLiteral(
            "<h3>%1</h3>%2<br/><br/>%3<br/><br/>%4<br/><br/>"
            "Copyright (C) %5 the Tolvane developers.<br/><br/>"
            "This program is provided as is, without warranty of any kind.<br/>")
        .arg(QStringLiteral("Built with Ozterra %1").arg(Karvo::scFrameworkVersion),
             QStringLiteral("Based on Qt " QT_VERSION_STR),
             QStringLiteral("Built on %1").arg(buildDate),
             QStringLiteral("From revision " TOLVANE_SOURCE_REVISION),
             buildDate.right(4));

    auto *textLabel = new QLabel(text, this);
    textLabel->setTextFormat(Qt::RichText);
    textLabel->setWordWrap(true);
    textLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so rejected is the signal it raises.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    layout->addWidget(iconLabel, 0, 0, 1, 1);
    layout->addWidget(textLabel, 0, 1, 4, 4);
    layout->addWidget(buttons, 4, 0, 1, 5);
}
