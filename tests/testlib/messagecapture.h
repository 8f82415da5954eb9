#ifndef MESSAGECAPTURE_H
#define MESSAGECAPTURE_H

#include <QStringList>
#include <QtGlobal>

namespace KarvoTest {

// Collects the messages logged, from any thread, while it lives.
class MessageCapture
{
    Q_DISABLE_COPY(MessageCapture)

public:
    MessageCapture();
    ~MessageCapture();

    // The messages of one logging category, in the order they came.
    QStringList messages(const char *category) const;

private:
    QtMessageHandler m_previous;
};

} // namespace KarvoTest

#endif // MESSAGECAPTURE_H
