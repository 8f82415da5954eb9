/*
 * Declares the exception that tells a handler whose credentials are missing and gives it the proxy
 * or the item it concerns.
 */
#ifndef KARVO_AUTHENTICATIONREQUIREDEXCEPTION_H
#define KARVO_AUTHENTICATIONREQUIREDEXCEPTION_H

#include <metadata/filetaskitem.h>
#include <metadata/taskexception.h>

#include <QNetworkProxy>

namespace Karvo {

// A transfer needs credentials, either of a proxy or of the item's server.
class AuthenticationRequiredException : public TaskException
{
public:
    enum Type {
        Proxy = 0,
        Server = 1
    };

    // Takes neither proxy nor item: both stay default-constructed until their setters are called,
    // so a handler should look at type() first.
    AuthenticationRequiredException(Type type, const QString &message);
    ~AuthenticationRequiredException() override;

    Type type() const;

    QNetworkProxy proxy() const;
    void setProxy(const QNetworkProxy &proxy);

    FileTaskItem taskItem() const;
    void setFileTaskItem(const FileTaskItem &item);

    void raise() const override;
    AuthenticationRequiredException *clone() const override;

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_item;
};

} // namespace Karvo

#endif // KARVO_AUTHENTICATIONREQUIREDEXCEPTION_H
