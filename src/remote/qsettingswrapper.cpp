#include "qsettingswrapper.h"

#include "permissionsettings.h"

namespace Karvo {

class QSettingsWrapper::Private
{
public:
    Private(const QString &organization, const QString &application, int scope)
        : application(application)
        , organization(organization)
        , scope(scope)
        , settings(QSettings::Scope(scope), organization, application)
    {
    }

    Private(const QString &fileName, QSettings::Format format)
        : fileName(fileName)
        , format(format)
        , settings(fileName, format)
    {
        application = settings.applicationName();
        organization = settings.organizationName();
        scope = settings.scope();
    }

    QString fileName;
    QString application;
    QString organization;
    int scope = QSettings::UserScope;
    int format = QSettings::NativeFormat;
    PermissionSettings settings;
};

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
        QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(organization, application, QSettings::UserScope))
{
}

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization,
        const QString &application, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(organization, application, scope))
{
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, QSettings::Format format,
        QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(fileName, format))
{
}

QSettingsWrapper::~QSettingsWrapper() = default;

QVariant QSettingsWrapper::value(const QString &key) const
{
    return d->settings.value(key);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    d->settings.setValue(key, value);
}

void QSettingsWrapper::remove(const QString &key)
{
    d->settings.remove(key);
}

QStringList QSettingsWrapper::allKeys() const
{
    return d->settings.allKeys();
}

void QSettingsWrapper::sync()
{
    d->settings.sync();
}

QSettings::Status QSettingsWrapper::status() const
{
    return d->settings.status();
}

bool QSettingsWrapper::isWritable() const
{
    return d->settings.isWritable();
}

} // namespace Karvo
