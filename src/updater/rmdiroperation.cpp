#include "rmdiroperation.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ZvUpdater {

static const QString scRemoved = QStringLiteral("removed");

RmdirOperation::RmdirOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Rmdir"));
    setValue(scRemoved, false);
}

void RmdirOperation::backup()
{
}

bool RmdirOperation::performOperation()
{
    if (!checkArgumentCount(1, 3, tr("<file to remove> [UNDOOPERATION, \"\"]")))
        return false;

    const QString path = arguments().at(0);
    if (!QDir(path).exists()) {
        setError(OperationFailed, tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), tr("The directory does not exist.")));
        return false;
    }

    errno = 0;
    const bool removed = ::rmdir(QFile::encodeName(path).constData()) == 0;
    const int error = errno;
    setValue(scRemoved, removed);
    if (!removed) {
        setError(OperationFailed, tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), qt_error_string(error)));
        return false;
    }
    return true;
}

bool RmdirOperation::undoOperation()
{
    if (!value(scRemoved).toBool())
        return true;
    if (skipUndoOperation())
        return true;

    const QString path = QDir::cleanPath(arguments().value(0));
    errno = 0;
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return true;
    const int error = errno;
    setError(OperationFailed, tr("Cannot recreate directory \"%1\": %2")
        .arg(QFileInfo(path).fileName(), qt_error_string(error)));
    return false;
}

bool RmdirOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
