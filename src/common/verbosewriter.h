#ifndef KARVO_VERBOSEWRITER_H
#define KARVO_VERBOSEWRITER_H

#include <QBuffer>
#include <QTextStream>

namespace Karvo {

class VerboseWriterOutput;

// Keeps every log line of the run and writes them once into the
// installation log file.
class VerboseWriter
{
    Q_DISABLE_COPY(VerboseWriter)

public:
    VerboseWriter();
    ~VerboseWriter();

    // Null once the writer has been destroyed at process exit.
    static VerboseWriter *instance();

    void appendLine(const QString &line);
    void setFileName(const QString &fileName);
    bool flush(VerboseWriterOutput *output);

private:
    QTextStream m_stream;
    QBuffer m_preFileBuffer;
    QString m_logFileName;
    QString m_currentDateTimeAsString;
};

} // namespace Karvo

#endif // KARVO_VERBOSEWRITER_H
