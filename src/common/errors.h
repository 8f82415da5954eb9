#ifndef KARVO_ERRORS_H
#define KARVO_ERRORS_H

#include <QException>
#include <QString>

namespace Karvo {

// The library's exception: one translated message. It crosses futures as
// itself through clone() and raise().
class Error : public QException
{
public:
    Error() = default;
    explicit Error(const QString &message);

    QString message() const;
    const char *what() const noexcept override;

    Error *clone() const override;
    void raise() const override;

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace Karvo

#endif // KARVO_ERRORS_H
