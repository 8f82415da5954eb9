#ifndef KARVO_CACHETASKEXCEPTION_H
#define KARVO_CACHETASKEXCEPTION_H

#include <QException>
#include <QString>

namespace Karvo {

// A failed update of the metadata cache, carried by the cache task's future.
class CacheTaskException : public QException
{
public:
    CacheTaskException() = default;
    explicit CacheTaskException(const QString &message);
    ~CacheTaskException() override;

    QString message() const;

    void raise() const override;
    CacheTaskException *clone() const override;

private:
    QString m_message;
};

} // namespace Karvo

#endif // KARVO_CACHETASKEXCEPTION_H
