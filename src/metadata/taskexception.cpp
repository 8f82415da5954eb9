/*
 * Holds a task's error message and lets a future store it through clone() and rethrow it, type
 * intact, through raise().
 */
#include "taskexception.h"

namespace Karvo {

TaskException::TaskException(const QString &message)
    : m_message(message)
{
}

TaskException::~TaskException() = default;

QString TaskException::message() const
{
    return m_message;
}

void TaskException::raise() const
{
    throw *this;
}

TaskException *TaskException::clone() const
{
    return new TaskException(*this);
}

} // namespace Karvo
