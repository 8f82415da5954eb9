#ifndef KARVO_JOBERROR_H
#define KARVO_JOBERROR_H

namespace Karvo {

// Codes with which jobs finish, always paired with an error text.
enum JobError : int {
    NoError = 0,
    Canceled = 1,
    BadRepositoryUrl = 150276,
    DownloadFailed = 150278,
    MetaDownloadFailed = 150279,
    UpdatesXmlUnreadable = 150280,
    UnpackFailed = 150282,
    RepositoriesChanged = 150283,
    CacheFailed = 150285
};

} // namespace Karvo

#endif // KARVO_JOBERROR_H
