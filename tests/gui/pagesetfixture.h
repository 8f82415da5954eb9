#ifndef PAGESETFIXTURE_H
#define PAGESETFIXTURE_H

#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "sourcerepository.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <common/messageboxhandler.h>
#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <gui/installergui.h>
#include <gui/maintenancegui.h>
#include <operations/init.h>
#include <updater/localpackagehub.h>

#include <QAbstractButton>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QUrl>

#include <memory>

namespace KarvoTest {

// Serves every file below directory at prefix followed by its relative path.
inline void serveDirectory(HttpTestServer &server, const QByteArray &prefix, const QString &directory)
{
    QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        HttpTestServer::Route route;
        route.body = readFile(path);
        server.setRoute(prefix + QDir(directory).relativeFilePath(path).toUtf8(), route);
    }
}

// The plain text of a page's rich-text title or label.
inline QString plainText(const QString &html)
{
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

// The install operations, as start-up registers them; the test keeps its
// message handler.
inline void registerOperations()
{
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Karvo::init();
    qInstallMessageHandler(testHandler);
}

// A graphical run's core over an embedded configuration and the wizard of
// its mode, with a temporary target directory and metadata cache.
class PageSetFixture
{
public:
    explicit PageSetFixture(qint64 marker = Karvo::BinaryContent::InstallerMarker,
        const QString &configElements = QString(), const QMap<QString, QByteArray> &files = {})
        : m_config(installerConfig(configElements), files)
    {
        m_core = createCore(marker, { { QStringLiteral("TargetDir"), m_target.path() } });
        m_core->settings().setLocalCachePath(m_cache.path());
    }

    ~PageSetFixture()
    {
        for (const QString &identifier : std::as_const(m_answered))
            Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::NoButton);
        m_gui.reset();
    }

    bool isValid() const { return m_config.isValid() && m_target.isValid() && m_cache.isValid(); }
    QString errorString() const { return m_config.errorString(); }

    Karvo::PackageManagerCore *core() const { return m_core.get(); }
    QString targetDir() const { return m_target.path(); }

    // Builds the wizard of the core's mode; call once the core is set up.
    Karvo::PackageManagerGui *gui()
    {
        if (!m_gui) {
            if (m_core->isInstaller())
                m_gui.reset(new InstallerGui(m_core.get()));
            else
                m_gui.reset(new MaintenanceGui(m_core.get()));
        }
        return m_gui.get();
    }

    // Hands the wizard to an owner such as the wizard controller.
    Karvo::PackageManagerGui *takeGui()
    {
        gui();
        return m_gui.release();
    }

    template<typename Page>
    Page *page(int id)
    {
        return qobject_cast<Page *>(gui()->page(id));
    }

    // Starts the wizard on its first page and shows it.
    void start()
    {
        gui()->restart();
        gui()->show();
    }

    // Records the packages as installed, in the version, in the target directory.
    bool recordInstalled(const QStringList &names, const QString &version = QStringLiteral("1.0")) const
    {
        ZvUpdater::LocalPackageHub hub;
        hub.setFileName(m_target.filePath(QStringLiteral("components.xml")));
        hub.setApplicationName(QStringLiteral("Product"));
        hub.setApplicationVersion(QStringLiteral("1.0"));
        for (const QString &name : names) {
            hub.addPackage(name, version, name, {}, QString(), 0, {}, {}, false, false, 0, QString(), true, false,
                QString());
        }
        return hub.writeToDisk();
    }

    void setRepositories(const QList<QUrl> &urls)
    {
        QSet<Karvo::Repository> repositories;
        for (const QUrl &url : urls)
            repositories.insert(Karvo::Repository(url, true));
        m_core->settings().setDefaultRepositories(repositories);
    }

    // Serves the repository folder at "/repo/" and makes it the only repository.
    void serveRepository(HttpTestServer &server, const QString &directory)
    {
        serveDirectory(server, "/repo/", directory);
        setRepositories({ QUrl(server.url(QStringLiteral("/repo"))) });
    }

    void answer(const QString &identifier, QMessageBox::StandardButton button)
    {
        m_answered.append(identifier);
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(identifier, button);
    }

    QAbstractButton *button(QWizard::WizardButton which) { return gui()->button(which); }

    // Next, or Finish on the last page.
    QAbstractButton *forwardButton()
    {
        QAbstractButton *next = button(QWizard::NextButton);
        return next->isVisible() ? next : button(QWizard::FinishButton);
    }

private:
    EmbeddedConfig m_config;
    QTemporaryDir m_target;
    QTemporaryDir m_cache;
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
    std::unique_ptr<Karvo::PackageManagerGui> m_gui;
    QStringList m_answered;
};

} // namespace KarvoTest

#endif // PAGESETFIXTURE_H
