// The component's meta files: its user interfaces, translations and licences.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"
#include "scriptengine.h"

#include <common/errors.h>
#include <common/globals.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>
#include <QUiLoader>

#include <algorithm>

namespace Karvo {

// A function rather than a constant, so the text is translated when an error is raised, with the
// translators installed by then.
static QString cacheHint()
{
    return Component::tr("This may be solved by restarting the application after clearing the cache from:");
}

// One loader serves all components. It is created on first use, which comes after the check for a
// QApplication in loadUserInterfaces().
Q_GLOBAL_STATIC(QUiLoader, globalUiLoader)

void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    // Widgets cannot exist without a QApplication, so a console run leaves the component without
    // user interfaces and reports no error.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    // The names act as filters on this directory alone, without its subdirectories. A name that
    // matches no file is passed over silently; only a file that is found but cannot be opened or
    // loaded throws.
    QDirIterator it(directory.path(), uis, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), file.errorString(), cacheHint(),
                    d->core->settings().localCachePath()));
        }

        QUiLoader *loader = globalUiLoader();
        loader->setTranslationEnabled(true);
        // Makes the loaded widgets retranslate themselves when the application language changes.
        loader->setLanguageChangeEnabled(true);
        QWidget *widget = loader->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Cannot load the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), loader->errorString(), cacheHint(),
                    d->core->settings().localCachePath()));
        }
        d->scriptEngine()->newQObject(widget, true);
        // The object name set in the UI file is the key for userInterface(), so a second form with
        // the same name replaces the first entry.
        d->userInterfaces.insert(widget->objectName(), widget);
    }
}

void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    const QStringList translations = d->core->settings().translations();
    const QString uiLanguage = QLocale().uiLanguages().value(0, QStringLiteral("en"));

    QDirIterator it(directory.path(), qms, QDir::Files);
    while (it.hasNext()) {
        const QString fileName = it.next();
        const QString baseName = it.fileInfo().baseName();
        // Without configured translations the file's base name must begin the first UI language:
        // "de.qm" fits "de-DE". With them, some configured name must begin with the prefix and the
        // base name, as "qvr_de" does for "de.qm".
        const bool wanted = translations.isEmpty()
            ? uiLanguage.startsWith(baseName, Qt::CaseInsensitive)
            : std::any_of(translations.cbegin(), translations.cend(), [&](const QString &translation) {
                  return translation.startsWith(QLatin1String("qvr_") + baseName, Qt::CaseInsensitive);
              });
        if (!wanted)
            continue;

        // The component owns the translator, and a QTranslator leaves the application when it is
        // destroyed, so these texts last no longer than the component.
        auto *translator = new QTranslator(this);
        if (translator->load(fileName))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

// The first existing localized file of the first language that has one;
// English keeps the file as named.
static QString localizedLicenseFile(const QString &directory, const QString &fileName)
{
    const QFileInfo info(fileName);
    const QStringList languages = QLocale().uiLanguages();
    for (const QString &language : languages) {
        // Languages listed after English are not tried, since the file as named already serves
        // English. With French, English and German, only French is looked up.
        if (QLocale(language).language() == QLocale::English)
            break;
        const QStringList candidates = localeCandidates(language);
        for (const QString &candidate : candidates) {
            // For "license.txt" and the candidate "de" this gives "license_de.txt". The directory
            // is joined without a separator, so it must already end with one.
            const QString localized = QStringLiteral("%1%2_%3.%4")
                .arg(directory, info.baseName(), candidate, info.completeSuffix());
            if (QFileInfo::exists(localized))
                return localized;
        }
    }
    return directory + fileName;
}

void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        QVariantMap license = it.value().toMap();
        const QString fileName = license.value(QStringLiteral("file")).toString();

        // The name comes from the catalogue, so it is checked before anything is opened. For a
        // name that leads outside, the QFile only supplies the path for the message: the test
        // below stops before open().
        const bool inside = isInsideMetaDirectory(fileName);
        QFile file(inside ? localizedLicenseFile(directory, fileName) : directory + fileName);
        if (!inside || !file.open(QIODevice::ReadOnly)) {
            const QString reason = inside ? file.errorString()
                                          : tr("The name leads outside the meta directory");
            throw Error(tr("Cannot open the requested license file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), reason, cacheHint(), d->core->settings().localCachePath()));
        }
        QTextStream stream(&file);
        // The text joins the other entries of the licence under "content". Licences stored before
        // a later one throws stay in place.
        license.insert(QStringLiteral("content"), stream.readAll());
        d->licenses.insert(it.key(), license);
    }
}

QStringList Component::userInterfaces() const
{
    return d->userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    // An unknown name gives a null pointer.
    return d->userInterfaces.value(name).data();
}

QHash<QString, QVariantMap> Component::licenses() const
{
    return d->licenses;
}

} // namespace Karvo
