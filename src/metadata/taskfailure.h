#ifndef KARVO_TASKFAILURE_H
#define KARVO_TASKFAILURE_H

#include <QString>

#include <initializer_list>
#include <utility>

namespace Karvo {

// The code and text with which a job finishes when a task it waited for
// failed.
struct TaskFailure
{
    // The exceptions that a job may tell apart; each gives its message as
    // the text.
    enum class Kind { Task, MetaDownload, UnzipArchive, CacheTask, Error };

    // Called inside a catch block: the failure of the exception it handles. A
    // kind listed in codes gets the code listed with it; a QUnhandledException
    // gets otherCode and its what() text; anything else gets otherCode and
    // unknownText.
    static TaskFailure current(int otherCode, const QString &unknownText,
                               std::initializer_list<std::pair<Kind, int>> codes);

    int code;
    QString text;
};

} // namespace Karvo

#endif // KARVO_TASKFAILURE_H
