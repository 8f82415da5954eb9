#ifndef KARVO_QPROCESSWRAPPER_H
#define KARVO_QPROCESSWRAPPER_H

#include <QObject>
#include <QProcess>
#include <QStringList>

namespace Karvo {

// A process object with the calls of QProcess that the installer uses on
// programs which may need administrator rights.
class QProcessWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    // Starts the program in the current directory, not waiting for it.
    static bool startDetached(const QString &program, const QStringList &arguments);

    void setWorkingDirectory(const QString &dir);
    void setEnvironment(const QStringList &environment);
    void setProcessChannelMode(QProcess::ProcessChannelMode mode);

    void start(const QString &program, const QStringList &arguments,
        QIODevice::OpenMode mode = QIODevice::ReadWrite);
    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);

    QProcess::ProcessState state() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QString errorString() const;

    qint64 write(const QByteArray &data);
    void closeWriteChannel();

    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();

public Q_SLOTS:
    void cancel();

Q_SIGNALS:
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();

private:
    QProcess m_process;
};

} // namespace Karvo

#endif // KARVO_QPROCESSWRAPPER_H
