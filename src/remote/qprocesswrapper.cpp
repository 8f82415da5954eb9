#include "qprocesswrapper.h"

#include <common/globals.h>

#include <QDir>

namespace Karvo {

QProcessWrapper::QProcessWrapper(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::finished, this, &QProcessWrapper::finished);
    connect(&m_process, &QProcess::readyRead, this, &QProcessWrapper::readyRead);
}

QProcessWrapper::~QProcessWrapper() = default;

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return Karvo::startDetached(program, arguments, QDir::currentPath());
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    m_process.setWorkingDirectory(dir);
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    m_process.setEnvironment(environment);
}

void QProcessWrapper::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    m_process.setProcessChannelMode(mode);
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments,
    QIODevice::OpenMode mode)
{
    m_process.start(program, arguments, mode);
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return m_process.waitForStarted(msecs);
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    return m_process.waitForFinished(msecs);
}

QProcess::ProcessState QProcessWrapper::state() const
{
    return m_process.state();
}

int QProcessWrapper::exitCode() const
{
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return m_process.exitStatus();
}

QString QProcessWrapper::errorString() const
{
    return m_process.errorString();
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return m_process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    m_process.closeWriteChannel();
}

QByteArray QProcessWrapper::readAll()
{
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return m_process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return m_process.readAllStandardError();
}

// Asks a running program to end, and ends it by force when it has not
// within ten seconds.
void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running)
        m_process.terminate();
    if (!waitForFinished(10000))
        m_process.kill();
}

} // namespace Karvo
