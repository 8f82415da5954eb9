#ifndef KARVO_TASKEXCEPTION_H
#define KARVO_TASKEXCEPTION_H

#include <QException>
#include <QMetaType>
#include <QString>

namespace Karvo {

// The failure of a task, carried to the waiting thread by the task's future.
class TaskException : public QException
{
public:
    TaskException() = default;
    explicit TaskException(const QString &message);
    ~TaskException() override;

    QString message() const;

    void raise() const override;
    TaskException *clone() const override;

private:
    QString m_message;
};

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::TaskException)

#endif // KARVO_TASKEXCEPTION_H
