#ifndef VERBOSELOG_H
#define VERBOSELOG_H

#include "logcapture.h"

#include <QLoggingCategory>

namespace KarvoTest {

// Collects every log line of the scope, debug lines of every category
// included.
class VerboseLog
{
    Q_DISABLE_COPY(VerboseLog)

public:
    VerboseLog() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true")); }
    ~VerboseLog() { QLoggingCategory::setFilterRules(QString()); }

    bool mentions(const QString &text) const
    {
        const QList<LogMessage> messages = m_capture.messages();
        for (const LogMessage &message : messages) {
            if (message.text.contains(text))
                return true;
        }
        return false;
    }

private:
    LogCapture m_capture;
};

} // namespace KarvoTest

#endif // VERBOSELOG_H
