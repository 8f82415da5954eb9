#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QList>
#include <QString>
#include <QtGlobal>

namespace KarvoTest {

struct LogMessage
{
    QtMsgType type;
    QString category;
    QString text;
};

// Collects the log messages of a scope and restores the previous handler.
class LogCapture
{
    Q_DISABLE_COPY(LogCapture)

public:
    LogCapture();
    ~LogCapture();

    QList<LogMessage> messages() const;
    // The texts of the messages of that type and category.
    QStringList texts(QtMsgType type, const QString &category = QStringLiteral("default")) const;
    // The texts of the messages of every type and category that hold part.
    QStringList textsWith(const QString &part) const;

private:
    QtMessageHandler m_previous;
};

} // namespace KarvoTest

#endif // LOGCAPTURE_H
