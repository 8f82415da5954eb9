#ifndef KARVO_UNZIPARCHIVEEXCEPTION_H
#define KARVO_UNZIPARCHIVEEXCEPTION_H

#include <QException>
#include <QString>

namespace Karvo {

// A failed unpacking, carried by the unpack task's future.
class UnzipArchiveException : public QException
{
public:
    UnzipArchiveException() = default;
    explicit UnzipArchiveException(const QString &message);
    ~UnzipArchiveException() override;

    QString message() const;

    void raise() const override;
    UnzipArchiveException *clone() const override;

private:
    QString m_message;
};

} // namespace Karvo

#endif // KARVO_UNZIPARCHIVEEXCEPTION_H
