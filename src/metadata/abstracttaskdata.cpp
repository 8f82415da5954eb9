/*
 * Stores values by role; a role that was never set reads as an invalid QVariant.
 */
#include "abstracttaskdata.h"

namespace Karvo {

// Pure virtual but still defined, because derived destructors call it.
AbstractTaskData::~AbstractTaskData() = default;

QVariant AbstractTaskData::value(int role) const
{
    return m_data.value(role);
}

void AbstractTaskData::setValue(int role, const QVariant &value)
{
    m_data.insert(role, value);
}

} // namespace Karvo
