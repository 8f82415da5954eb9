/*
 * Switches the calling thread to a UTF-8 LC_CTYPE and back, and does nothing when the codeset
 * already is UTF-8 or the locale cannot be created.
 */
#include "utf8localescope.h"

#include <QByteArray>

#include <langinfo.h>

namespace Karvo {

Utf8LocaleScope::Utf8LocaleScope()
{
    const char *codeset = nl_langinfo(CODESET);
    if (qstricmp(codeset, "UTF-8") == 0 || qstricmp(codeset, "utf8") == 0)
        return;
    const locale_t current = duplocale(uselocale(nullptr));
    if (!current)
        return;
    m_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", current);
    if (!m_locale) {
        // newlocale() takes over current only when it succeeds, so after a failure it must be
        // freed here.
        freelocale(current);
        return;
    }
    m_previous = uselocale(m_locale);
}

Utf8LocaleScope::~Utf8LocaleScope()
{
    if (!m_locale)
        return;
    uselocale(m_previous);
    freelocale(m_locale);
}

} // namespace Karvo
