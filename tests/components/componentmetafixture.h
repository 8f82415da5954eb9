#ifndef COMPONENTMETAFIXTURE_H
#define COMPONENTMETAFIXTURE_H

#include "catalogueentry.h"
#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <components/component.h>
#include <core/packagemanagercore.h>
#include <operations/init.h>
#include <updater/updateoperation.h>

#include <QLocale>
#include <QVariant>

#include <private/qlocale_p.h>
#include <QTemporaryDir>

#include <memory>

namespace KarvoTest {

// An installer core over an embedded configuration with the given further
// elements, and a repository folder whose components keep their meta files
// in "<folder>/<name>/".
class ComponentMetaFixture
{
public:
    explicit ComponentMetaFixture(const QString &configElements = QString(), bool commandLine = true)
        : m_config(installerConfig(configElements))
    {
        QHash<QString, QString> params;
        params.insert(QStringLiteral("TargetDir"), m_targetDir.path());
        m_core = createCore(Karvo::BinaryContent::InstallerMarker, params, commandLine);
    }

    bool isValid() const { return m_config.isValid() && m_targetDir.isValid() && m_repository.isValid(); }
    QString errorString() const { return m_config.errorString(); }

    Karvo::PackageManagerCore *core() const { return m_core.get(); }
    QString targetDir() const { return m_targetDir.path(); }
    QString metaDirectory(const QString &name) const { return m_repository.filePath(name); }

    bool writeMetaFile(const QString &component, const QString &file, const QByteArray &content) const
    {
        return writeFile(m_repository.filePath(component + QLatin1Char('/') + file), content);
    }

    // The component of the catalogue entry (version 1.0 unless it names
    // one), loaded; null when the entry cannot be read. Loading errors are
    // thrown.
    std::unique_ptr<Karvo::Component> loadComponent(const QByteArray &children) const
    {
        const QByteArray version = children.contains("<Version>") ? "" : "  <Version>1.0</Version>\n";
        const std::optional<ZvUpdater::Update> entry = catalogueEntry(m_repository, children + version);
        if (!entry)
            return nullptr;
        auto component = std::make_unique<Karvo::Component>(m_core.get());
        component->loadDataFromPackage(*entry);
        return component;
    }

    // The same, made a root of the core.
    Karvo::Component *addComponent(const QByteArray &children) const
    {
        std::unique_ptr<Karvo::Component> component = loadComponent(children);
        if (!component)
            return nullptr;
        m_core->appendRootComponent(component.get());
        return component.release();
    }

private:
    EmbeddedConfig m_config;
    QTemporaryDir m_targetDir;
    QTemporaryDir m_repository;
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

// Registers the library's operations and keeps the test's message handler.
inline void initOperations()
{
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    Karvo::init();
    qInstallMessageHandler(previous);
}

// "Name argument argument ..." of each operation.
inline QStringList describe(const QList<ZvUpdater::UpdateOperation *> &operations)
{
    QStringList texts;
    for (const ZvUpdater::UpdateOperation *operation : operations)
        texts.append((QStringList(operation->name()) + operation->arguments()).join(QLatin1Char(' ')));
    return texts;
}

// For a scope, the system's user-interface languages are the given tags,
// and the system locale is the default.
class UiLanguages : public QSystemLocale
{
public:
    explicit UiLanguages(const QStringList &languages)
        : m_languages(languages)
        , m_locale(languages.first())
        , m_previous(QLocale())
    {
        QLocale::setDefault(QLocale::system());
    }
    ~UiLanguages() override
    {
        QLocale::setDefault(m_previous);
    }

    QVariant query(QueryType type, QVariant in) const override
    {
        switch (type) {
        case UILanguages:
            return m_languages;
        case LanguageId:
            return uint(m_locale.language());
        case TerritoryId:
            return uint(m_locale.territory());
        case ScriptId:
            return uint(m_locale.script());
        default:
            return QSystemLocale::query(type, in);
        }
    }

private:
    const QStringList m_languages;
    const QLocale m_locale;
    const QLocale m_previous;
};

} // namespace KarvoTest

#endif // COMPONENTMETAFIXTURE_H
