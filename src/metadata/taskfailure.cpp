// The code and text of a failed task, for the job that waited for it.
#include "taskfailure.h"

#include "cachetaskexception.h"
#include "metadownloadexception.h"
#include "taskexception.h"
#include "unziparchiveexception.h"

#include <common/errors.h>

#include <QUnhandledException>

namespace Karvo {

TaskFailure TaskFailure::current(int otherCode, const QString &unknownText,
                                 std::initializer_list<std::pair<Kind, int>> codes)
{
    // The first pair listed for the kind decides the code. A kind that is not listed loses its own
    // message too: if only Task is listed, a MetaDownloadException gives otherCode and
    // unknownText.
    const auto failure = [&](Kind kind, const QString &message) -> TaskFailure {
        for (const auto &[listed, code] : codes) {
            if (listed == kind)
                return { code, message };
        }
        return { otherCode, unknownText };
    };
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type. With
        // no exception in flight this would terminate the program.
        throw;
    } catch (const TaskException &exception) {
        return failure(Kind::Task, exception.message());
    } catch (const MetaDownloadException &exception) {
        return failure(Kind::MetaDownload, exception.message());
    } catch (const UnzipArchiveException &exception) {
        return failure(Kind::UnzipArchive, exception.message());
    } catch (const CacheTaskException &exception) {
        return failure(Kind::CacheTask, exception.message());
    } catch (const Error &exception) {
        return failure(Kind::Error, exception.message());
    } catch (const QUnhandledException &exception) {
        // Qt puts this type in place of a task's exception that does not derive from QException,
        // so only the text of what() is left to show.
        return { otherCode, QString::fromLocal8Bit(exception.what()) };
    } catch (...) {
        return { otherCode, unknownText };
    }
}

} // namespace Karvo
