#include "wizardfixture.h"

#include <gui/installergui.h>
#include <operations/init.h>

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QLineEdit>
#include <QTest>

#include <iostream>

using Karvo::PackageManagerCore;

namespace {

// A form as a component script would add it before the target directory.
QWidget *productForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("ProductForm"));
    form->setWindowTitle(QStringLiteral("Product Options"));
    auto *layout = new QFormLayout(form);
    layout->addRow(QStringLiteral("Licence key:"), new QLineEdit(QStringLiteral("XXXX-XXXX-XXXX")));
    layout->addRow(QStringLiteral("Server:"), new QLineEdit(QStringLiteral("https://example.com")));
    return form;
}

bool save(QWidget *window, const QString &path)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    QTest::qWait(100);
    const bool saved = window->grab().save(path);
    std::cout << (saved ? "Saved " : "Cannot save ") << qPrintable(path) << std::endl;
    return saved;
}

// The installer's wizard on a script page with a warning.
bool scriptPage(const QString &directory, bool pageList)
{
    const KarvoTest::WizardCore fixture(QStringLiteral("<WizardShowPageList>%1</WizardShowPageList>")
        .arg(pageList ? QLatin1String("true") : QLatin1String("false")));
    PackageManagerCore *core = fixture.core();
    InstallerGui wizard(core);
    emit core->wizardPageInsertionRequested(productForm(), PackageManagerCore::TargetDirectory);
    emit core->wizardPageWarningInsertionRequested(QStringLiteral("The server cannot be reached."),
        PackageManagerCore::WizardPage(PackageManagerCore::TargetDirectory - 1),
        QStringLiteral("serverWarning"), 0);
    wizard.restart();
    return save(&wizard, directory + (pageList ? QLatin1String("/scriptpage-pagelist.png")
                                               : QLatin1String("/scriptpage.png")));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Karvo::init();
    if (app.arguments().size() != 2) {
        std::cerr << "Usage: guiscreenshots <directory>" << std::endl;
        return 2;
    }
    const QString directory = app.arguments().at(1);
    if (!QDir().mkpath(directory)) {
        std::cerr << "Cannot create " << qPrintable(directory) << std::endl;
        return 1;
    }
    const bool saved = scriptPage(directory, false) && scriptPage(directory, true);
    return saved ? 0 : 1;
}
