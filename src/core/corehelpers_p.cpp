// Rules that several files of the core and its engine share.
#include "corehelpers_p.h"

#include <algorithm>

namespace Karvo {

bool holdsPassword(const QSet<Repository> &repositories)
{
    return std::any_of(repositories.cbegin(), repositories.cend(),
        [](const Repository &repository) { return !repository.password().isEmpty(); });
}

bool textIsTrue(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

} // namespace Karvo
