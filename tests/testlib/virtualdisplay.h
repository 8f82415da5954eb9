#ifndef VIRTUALDISPLAY_H
#define VIRTUALDISPLAY_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace KarvoTest {

// An X server of its own for the programs a test starts: Xvfb on the first
// free display, which it names once it listens. Stopped with the object.
class VirtualDisplay
{
    Q_DISABLE_COPY(VirtualDisplay)

public:
    VirtualDisplay()
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty()) {
            m_error = QStringLiteral("Xvfb is not installed (Debian package xvfb).");
            return;
        }
        m_server.start(server, { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24") });
        while (m_server.waitForReadyRead(30000) && !m_server.canReadLine()) { }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty()) {
            m_error = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
            return;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(number);
    }

    ~VirtualDisplay()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
        m_server.waitForFinished();
    }

    bool isValid() const { return !m_display.isEmpty(); }
    QString errorString() const { return m_error; }

    // This environment with the display as the only way to show a window.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        base.insert(QStringLiteral("DISPLAY"), m_display);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        base.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return base;
    }

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};

} // namespace KarvoTest

#endif // VIRTUALDISPLAY_H
