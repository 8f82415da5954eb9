/*
 * Declares a settings object with the calls of QSettings whose work is done by a local or a remote
 * store. The private class holds the local store and what is needed to describe it to the server,
 * and createSocket() decides for each forwarded call which of the two is used.
 */
#ifndef KARVO_QSETTINGSWRAPPER_H
#define KARVO_QSETTINGSWRAPPER_H

#include "remoteobject.h"

#include <QSettings>
#include <QVariant>

#include <memory>

namespace Karvo {

// A settings store on one file or on the platform's native store; while the
// privileged client is active, the server's store built the same way.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    // Same values as in QSettings, so the number can be handed to a local or a remote store as it
    // is.
    enum Scope {
        UserScope = QSettings::UserScope,
        SystemScope = QSettings::SystemScope
    };

    QSettingsWrapper(const QString &organization, const QString &application,
        QObject *parent = nullptr);
    QSettingsWrapper(Scope scope, const QString &organization, const QString &application,
        QObject *parent = nullptr);
    QSettingsWrapper(QSettings::Format format, Scope scope, const QString &organization,
        const QString &application, QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, QSettings::Format format, QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QStringList allKeys() const;
    QString applicationName() const;
    void beginGroup(const QString &prefix);
    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    QStringList childGroups() const;
    QStringList childKeys() const;
    void clear();
    bool contains(const QString &key) const;
    void endArray();
    void endGroup();
    bool fallbacksEnabled() const;
    QString fileName() const;
    QSettings::Format format() const;
    QString group() const;
    bool isWritable() const;
    QString organizationName() const;
    void remove(const QString &key);
    QSettings::Scope scope() const;
    void setArrayIndex(int i);
    void setFallbacksEnabled(bool b);
    void setValue(const QString &key, const QVariant &value);
    QSettings::Status status() const;
    void sync();
    QVariant value(const QString &key, const QVariant &defaultValue) const;
    QVariant value(const QString &key) const;

private:
    // True means that the request has to go to the server; false means that d->settings is to be
    // used.
    bool createSocket() const;

    class Private;
    // The pointer is const but not what it points to, so const methods can still work on the
    // store. Private is incomplete here, which is why the destructor is defined in the source
    // file.
    std::unique_ptr<Private> const d;
};

} // namespace Karvo

#endif // KARVO_QSETTINGSWRAPPER_H
