#ifndef KARVO_UTF8LOCALESCOPE_H
#define KARVO_UTF8LOCALESCOPE_H

#include <locale.h>

namespace Karvo {

// libarchive converts entry names through the calling thread's LC_CTYPE. Under
// a locale without UTF-8, such as the bare "C", it cannot, and some writers then
// read a missing name. Qt keeps file names in UTF-8 whatever the locale, so
// while a scope lives its thread's character set is UTF-8; the other categories
// are kept.
class Utf8LocaleScope
{
public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();

    Utf8LocaleScope(const Utf8LocaleScope &) = delete;
    Utf8LocaleScope &operator=(const Utf8LocaleScope &) = delete;

private:
    locale_t m_locale = nullptr;
    locale_t m_previous = nullptr;
};

} // namespace Karvo

#endif // KARVO_UTF8LOCALESCOPE_H
