/*
 * Runs an installer wizard over a core with an embedded configuration and lets a test check which
 * pages were entered and left, and in what order. A test makes a WizardCore, checks isValid() and
 * builds a FixtureGui on its core(). The pages write their events to the one list the FixtureGui
 * holds, and their public flags steer what they answer the wizard. The WizardCore must outlive the
 * wizard, which works on its core.
 */
#ifndef WIZARDFIXTURE_H
#define WIZARDFIXTURE_H

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <common/messageboxhandler.h>
#include <core/packagemanagercore.h>
#include <gui/packagemanagergui.h>
#include <gui/packagemanagerpage.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace KarvoTest {

// A wizard page that records its hooks and signals as "<name> <event>".
class RecordingPage : public Karvo::PackageManagerPage
{
    Q_OBJECT

public:
    // The list is not owned; it must exist whenever the page records an event.
    RecordingPage(Karvo::PackageManagerCore *core, const QString &name, QStringList *events)
        : Karvo::PackageManagerPage(core)
        , m_events(events)
    {
        // The name becomes the prefix of the page's records: "IntroductionPage" gives
        // "IntroductionPage entering".
        setObjectName(name);
        auto *layout = new QVBoxLayout(this);
        auto *content = new QLabel(QStringLiteral("content"), this);
        content->setObjectName(QStringLiteral("Content"));
        layout->addWidget(content);
        // These two are signals, while entering() and leaving() are virtual hooks; recording both
        // kinds in one list shows their order.
        connect(this, &PackageManagerPage::entered, this, [this] { record(QStringLiteral("entered")); });
        connect(this, &PackageManagerPage::left, this, [this] { record(QStringLiteral("left")); });
    }

    void entering() override { record(QStringLiteral("entering")); }
    void leaving() override { record(QStringLiteral("leaving")); }
    bool isInterruptible() const override { return interruptible; }
    // With valid false the page refuses without asking the base class; with true the base class
    // decides.
    bool validatePage() override { return valid && PackageManagerPage::validatePage(); }

    bool interruptible = false;
    bool valid = true;

private:
    void record(const QString &event) { m_events->append(objectName() + QLatin1Char(' ') + event); }

    QStringList *m_events;
};

// The wizard with recording pages named and numbered like the standard
// pages of an installer; the perform-installation page is interruptible.
class FixtureGui : public Karvo::PackageManagerGui
{
    Q_OBJECT

public:
    explicit FixtureGui(Karvo::PackageManagerCore *core)
        : Karvo::PackageManagerGui(core)
    {
        using Core = Karvo::PackageManagerCore;
        const QList<QPair<int, QString>> pages = {
            { Core::Introduction, QStringLiteral("IntroductionPage") },
            { Core::TargetDirectory, QStringLiteral("TargetDirectoryPage") },
            { Core::ComponentSelection, QStringLiteral("ComponentSelectionPage") },
            { Core::ReadyForInstallation, QStringLiteral("ReadyForInstallationPage") },
            { Core::PerformInstallation, QStringLiteral("PerformInstallationPage") },
            { Core::InstallationFinished, QStringLiteral("FinishedPage") },
        };
        for (const auto &page : pages)
            setPage(page.first, new RecordingPage(core, page.second, &events));
        // Set after the loop, as recordingPage() finds the page by its id in the wizard.
        recordingPage(Core::PerformInstallation)->interruptible = true;
    }

    // Null for an id without a page or with a page of another type.
    RecordingPage *recordingPage(int id) const { return qobject_cast<RecordingPage *>(page(id)); }

    using Karvo::PackageManagerGui::executeControlScript;

    QStringList events;
};

// An installer core over an embedded configuration with the title
// "Product" and the given further elements, for a wizard.
class WizardCore
{
public:
    // Empty elements give the title "Product" alone. Elements that already contain a Title tag go
    // in unchanged, so that the configuration does not get a second one.
    explicit WizardCore(const QString &configElements = QString(),
        const QMap<QString, QByteArray> &files = {})
        : m_config(installerConfig(configElements.contains(QLatin1String("<Title>"))
              ? configElements : QStringLiteral("<Title>Product</Title>") + configElements), files)
    {
        QHash<QString, QString> params;
        params.insert(QStringLiteral("TargetDir"), m_targetDir.path());
        // Made in the body, after the members for the configuration and the target folder, as the
        // values passed in name that folder.
        m_core = createCore(Karvo::BinaryContent::InstallerMarker, params);
    }

    ~WizardCore()
    {
        // Answers are process-wide; an unanswered question gives no button.
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("cancelInstallation"), QMessageBox::NoButton);
    }

    bool isValid() const { return m_config.isValid() && m_targetDir.isValid(); }
    QString errorString() const { return m_config.errorString(); }
    Karvo::PackageManagerCore *core() const { return m_core.get(); }

private:
    EmbeddedConfig m_config;
    QTemporaryDir m_targetDir;
    // The last member is destroyed first: the core goes while its target folder and configuration
    // are still there.
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

} // namespace KarvoTest

#endif // WIZARDFIXTURE_H
