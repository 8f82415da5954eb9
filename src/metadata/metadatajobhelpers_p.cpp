// Rules that several files of the metadata job share.
#include "metadatajobhelpers_p.h"

#include "downloader.h"

#include <common/repository.h>

namespace Karvo {

QAuthenticator authenticatorFor(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

QString shownName(const Repository &repository)
{
    return Downloader::withoutUserInfo(repository.displayname());
}

} // namespace Karvo
