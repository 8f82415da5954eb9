/*
 * Collects log lines in memory and appends them to the log file in one write. The open state of
 * the buffer tells whether that write is still due: a successful flush closes it, and later lines
 * are dropped.
 */
#include "verbosewriter.h"

#include "plainverbosewriteroutput.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace Karvo {

Q_GLOBAL_STATIC(VerboseWriter, verboseWriter)

VerboseWriter::VerboseWriter()
    : m_currentDateTimeAsString(QDateTime::currentDateTime().toString())
{
    m_preFileBuffer.open(QIODevice::ReadWrite);
    m_stream.setDevice(&m_preFileBuffer);
}

VerboseWriter::~VerboseWriter()
{
    // Still open means that nothing has been written yet, so this is the last attempt.
    if (m_preFileBuffer.isOpen()) {
        PlainVerboseWriterOutput output;
        flush(&output);
    }
}

VerboseWriter *VerboseWriter::instance()
{
    return verboseWriter();
}

void VerboseWriter::appendLine(const QString &line)
{
    if (!m_preFileBuffer.isOpen())
        return;
    m_stream << line << Qt::endl;
}

void VerboseWriter::setFileName(const QString &fileName)
{
    m_logFileName = fileName;
}

bool VerboseWriter::flush(VerboseWriterOutput *output)
{
    // The stream has a buffer of its own, which must reach the memory buffer before its data is
    // taken.
    m_stream.flush();
    if (m_logFileName.isEmpty() || !m_preFileBuffer.isOpen())
        return true;
    if (!QFileInfo(m_logFileName).absoluteDir().exists())
        return true;

    const QString header = QLatin1String("************************************* Invoked: ")
        + m_currentDateTimeAsString + QLatin1Char('\n');
    const QByteArray data = header.toLocal8Bit() + m_preFileBuffer.data();

    if (!output->write(m_logFileName, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text,
            data)) {
        // The buffer stays open, so a later flush can try again with all lines.
        return false;
    }
    m_preFileBuffer.close();
    m_stream.setDevice(nullptr);
    return true;
}

} // namespace Karvo
