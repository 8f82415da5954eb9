#ifndef KARVO_QSETTINGSWRAPPER_H
#define KARVO_QSETTINGSWRAPPER_H

#include <QObject>
#include <QSettings>
#include <QVariant>

#include <memory>

namespace Karvo {

// A settings store on one file or on the platform's native store.
class QSettingsWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    enum Scope {
        UserScope = QSettings::UserScope,
        SystemScope = QSettings::SystemScope
    };

    QSettingsWrapper(const QString &organization, const QString &application,
        QObject *parent = nullptr);
    QSettingsWrapper(Scope scope, const QString &organization, const QString &application,
        QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, QSettings::Format format, QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    QStringList allKeys() const;
    void sync();
    QSettings::Status status() const;
    bool isWritable() const;

private:
    class Private;
    std::unique_ptr<Private> const d;
};

} // namespace Karvo

#endif // KARVO_QSETTINGSWRAPPER_H
