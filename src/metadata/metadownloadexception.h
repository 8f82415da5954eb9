#ifndef KARVO_METADOWNLOADEXCEPTION_H
#define KARVO_METADOWNLOADEXCEPTION_H

#include <QException>
#include <QString>

namespace Karvo {

// A failed download of repository metadata. Deliberately no TaskException:
// only a handler for this type catches it.
class MetaDownloadException : public QException
{
public:
    MetaDownloadException() = default;
    explicit MetaDownloadException(const QString &message);
    ~MetaDownloadException() override;

    QString message() const;

    void raise() const override;
    MetaDownloadException *clone() const override;

private:
    QString m_message;
};

} // namespace Karvo

#endif // KARVO_METADOWNLOADEXCEPTION_H
