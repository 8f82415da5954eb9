#ifndef KARVO_QDESKTOPSERVICESPROXY_H
#define KARVO_QDESKTOPSERVICESPROXY_H

#include <QJSValue>
#include <QObject>

namespace Karvo {

class ScriptEngine;

// The script object "QDesktopServices": standard locations, opening URLs
// and finding files.
class QDesktopServicesProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QDesktopServicesProxy)

public:
    explicit QDesktopServicesProxy(ScriptEngine *engine);

    Q_INVOKABLE bool openUrl(const QString &url) const;
    Q_INVOKABLE QString displayName(int location) const;
    Q_INVOKABLE QString storageLocation(int location) const;
    Q_INVOKABLE QJSValue findFiles(const QString &path, const QString &pattern);

private:
    ScriptEngine *m_engine;
};

} // namespace Karvo

#endif // KARVO_QDESKTOPSERVICESPROXY_H
