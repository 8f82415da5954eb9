/*
 * Offers the interface of QSettings over two stores: a local PermissionSettings object and, while
 * a connection can be made, a store held by the server. Nearly all methods ask createSocket()
 * first and then either send one request or use d->settings; format() and scope() are answered
 * locally. Groups, arrays and values live in the store that received the call and are not copied
 * to the other. Errors of remote calls pass through to the caller, except in the destructor, which
 * logs them.
 */
#include "qsettingswrapper.h"

#include "permissionsettings.h"

#include <common/globals.h>

namespace Karvo {

// Keeps the five construction values next to the local store, because createSocket() needs them
// later to describe the same store to the server.
class QSettingsWrapper::Private
{
public:
    // Scope and format keep their member defaults, user scope and native format, which are also
    // what QSettings uses for this pair of names.
    Private(const QString &organization, const QString &application)
        : application(application)
        , organization(organization)
        , settings(organization, application)
    {
    }

    // Scope comes in as an int, which lets the wrapper's own enum be passed without a cast; it is
    // turned into the QSettings enum only for the store.
    Private(QSettings::Format format, int scope, const QString &organization,
            const QString &application)
        : application(application)
        , organization(organization)
        , scope(scope)
        , format(format)
        , settings(format, QSettings::Scope(scope), organization, application)
    {
    }

    Private(const QString &fileName, QSettings::Format format)
        : fileName(fileName)
        , format(format)
        , settings(fileName, format)
    {
        // With a file name the caller gives no names or scope, so they are read back from the
        // store to complete the values for the server.
        application = settings.applicationName();
        organization = settings.organizationName();
        scope = settings.scope();
    }

    QString fileName;
    QString application;
    QString organization;
    // Scope and format are kept as int so that they go into the argument list as plain numbers.
    int scope = QSettings::UserScope;
    int format = QSettings::NativeFormat;
    // Declared last and so built after the values above. It is created even if all later calls go
    // to the server.
    PermissionSettings settings;
};

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
        QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(organization, application))
{
}

// The format is fixed to the native one; the overload below lets the caller choose it.
QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization,
        const QString &application, QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(QSettings::NativeFormat, scope, organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(QSettings::Format format, Scope scope,
        const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(format, scope, organization, application))
{
}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, QSettings::Format format,
        QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QSettings), parent)
    , d(std::make_unique<Private>(fileName, format))
{
}

// As a local store does, the server's writes what it holds before this
// object is gone; otherwise the write would follow the connection's end.
QSettingsWrapper::~QSettingsWrapper()
{
    // Does not connect just to write: without a connection the server holds nothing for this
    // object, and the local store writes its own changes when d is destroyed.
    if (!isConnectedToServer())
        return;
    // Caught here because an exception that leaves a destructor ends the program.
    try {
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsSync));
    } catch (const Error &error) {
        qCWarning(lcServer) << "Cannot write the settings of the server:" << error.message();
    }
}

// Connects on first use while the client is active; the server builds its
// store from the same five values.
bool QSettingsWrapper::createSocket() const
{
    // The order is part of the protocol: application comes before organization, the reverse of the
    // constructors. For organization Org and application App the list is App, Org, 0, 0 and no
    // file name, the zeros being user scope and native format.
    const QVariantList arguments { d->application, d->organization, d->scope, d->format,
        d->fileName };
    // Connecting changes the base object, while const getters need it as well, hence the cast.
    return const_cast<QSettingsWrapper *>(this)->connectToServer(arguments);
}

QStringList QSettingsWrapper::allKeys() const
{
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsAllKeys));
    return d->settings.allKeys();
}

QString QSettingsWrapper::applicationName() const
{
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsApplicationName));
    return d->settings.applicationName();
}

// The group is remembered by the store that receives this call, so the matching endGroup() has to
// reach the same one. Switching the client on or off in between would separate the pair.
void QSettingsWrapper::beginGroup(const QString &prefix)
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsBeginGroup), prefix);
    else
        d->settings.beginGroup(prefix);
}

// Returns the number of entries in the array; as with groups, the store that gets this call must
// also get setArrayIndex() and endArray().
int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    if (createSocket())
        return callRemoteMethod<qint32>(QLatin1String(Protocol::QSettingsBeginReadArray), prefix);
    return d->settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    // A size of -1 is passed on unchanged and leaves it to the store to work out the size from the
    // indexes written.
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsBeginWriteArray), prefix, qint32(size));
    else
        d->settings.beginWriteArray(prefix, size);
}

QStringList QSettingsWrapper::childGroups() const
{
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsChildGroups));
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    if (createSocket())
        return callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsChildKeys));
    return d->settings.childKeys();
}

void QSettingsWrapper::clear()
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsClear));
    else
        d->settings.clear();
}

bool QSettingsWrapper::contains(const QString &key) const
{
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsContains), key);
    return d->settings.contains(key);
}

void QSettingsWrapper::endArray()
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsEndArray));
    else
        d->settings.endArray();
}

void QSettingsWrapper::endGroup()
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsEndGroup));
    else
        d->settings.endGroup();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsFallbacksEnabled));
    return d->settings.fallbacksEnabled();
}

QString QSettingsWrapper::fileName() const
{
    // The server reports the path of its own store, which can differ from the local one, for
    // instance when it runs under another user.
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsFileName));
    return d->settings.fileName();
}

QSettings::Format QSettingsWrapper::format() const
{
    // Needs no request: the format was fixed at construction and the server is given the same
    // value.
    return d->settings.format();
}

QString QSettingsWrapper::group() const
{
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsGroup));
    return d->settings.group();
}

bool QSettingsWrapper::isWritable() const
{
    if (createSocket())
        return callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsIsWritable));
    return d->settings.isWritable();
}

QString QSettingsWrapper::organizationName() const
{
    if (createSocket())
        return callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsOrganizationName));
    return d->settings.organizationName();
}

void QSettingsWrapper::remove(const QString &key)
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsRemove), key);
    else
        d->settings.remove(key);
}

QSettings::Scope QSettingsWrapper::scope() const
{
    // Local for the same reason as format().
    return d->settings.scope();
}

void QSettingsWrapper::setArrayIndex(int i)
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsSetArrayIndex), qint32(i));
    else
        d->settings.setArrayIndex(i);
}

void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsSetFallbacksEnabled), b);
    else
        d->settings.setFallbacksEnabled(b);
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    // The value is sent as a QVariant and so keeps its type. It may stay in the server's memory
    // until sync() or the destructor has it written.
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsSetValue), key, value);
    else
        d->settings.setValue(key, value);
}

QSettings::Status QSettingsWrapper::status() const
{
    // Reports on the store in use, so errors of the server's file are seen here only while
    // connected.
    if (createSocket())
        return QSettings::Status(callRemoteMethod<qint32>(QLatin1String(Protocol::QSettingsStatus)));
    return d->settings.status();
}

void QSettingsWrapper::sync()
{
    if (createSocket())
        callRemoteMethodDefaultReply(QLatin1String(Protocol::QSettingsSync));
    else
        d->settings.sync();
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    // The default travels with the request, so one round trip settles whether the key exists and
    // what to return.
    if (createSocket())
        return callRemoteMethod<QVariant>(QLatin1String(Protocol::QSettingsValue), key, defaultValue);
    return d->settings.value(key, defaultValue);
}

QVariant QSettingsWrapper::value(const QString &key) const
{
    // Uses the same command as the overload above with one argument fewer; a missing key gives an
    // invalid QVariant.
    if (createSocket())
        return callRemoteMethod<QVariant>(QLatin1String(Protocol::QSettingsValue), key);
    return d->settings.value(key);
}

} // namespace Karvo
