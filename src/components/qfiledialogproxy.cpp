/*
 * Asks for a file or directory on behalf of a script. Without a core, or in a graphical run, the
 * native dialog answers; a command-line run goes through answer() to unattendedAnswer(), which
 * tries the configured answers and then the console. A path that does not exist comes back as an
 * empty string, while a question that nobody can answer throws.
 */
#include "qfiledialogproxy.h"

#include "scriptengine.h"

#include <common/errors.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <core/packagemanagercore.h>

#include <QFileDialog>
#include <QFileInfo>

namespace Karvo {

namespace {

bool exists(const QString &path, bool directory)
{
    // An empty path is neither a file nor a directory, so an empty answer counts as not found.
    const QFileInfo info(path);
    return directory ? info.isDir() : info.isFile();
}

} // namespace

QFileDialogProxy::QFileDialogProxy(PackageManagerCore *core)
    : m_core(core)
{
}

QString QFileDialogProxy::getExistingDirectory(const QString &caption, const QString &dir,
    const QString &identifier)
{
    if (!m_core || !m_core->isCommandLineInstance())
        return QFileDialog::getExistingDirectory(nullptr, caption, dir);
    // The start directory has no use without a dialog and is dropped.
    return answer(caption, identifier, Kind::Directory);
}

QString QFileDialogProxy::getOpenFileName(const QString &caption, const QString &dir,
    const QString &filter, const QString &identifier)
{
    if (!m_core || !m_core->isCommandLineInstance())
        return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
    return answer(caption, identifier, Kind::File);
}

QString QFileDialogProxy::answer(const QString &caption, const QString &identifier, Kind kind) const
{
    // The wrapper turns an Error into a script error when a script is the caller.
    return ScriptEngine::runCalledMember([&] { return unattendedAnswer(caption, identifier, kind); });
}

QString QFileDialogProxy::unattendedAnswer(const QString &caption, const QString &identifier,
    Kind kind) const
{
    const bool directory = kind == Kind::Directory;
    const QHash<QString, QString> answers = m_core->fileDialogAutomaticAnswers();
    QString result;
    QString error;
    // A configured answer comes first, so it works with redirected output too. If its path is
    // missing, the console is not asked instead.
    if (answers.contains(identifier)) {
        result = answers.value(identifier);
        if (exists(result, directory)) {
            qCDebug(lcInstallerInstallLog).nospace() << "Automatic answer for " << identifier
                << ": " << result;
        } else {
            error = QString::fromLatin1(directory
                    ? "Automatic answer for %1: Directory '%2' not found."
                    : "Automatic answer for %1: File '%2' not found.").arg(identifier, result);
        }
    } else if (LoggingHandler::instance().outputRedirected()) {
        qCDebug(lcInstallerInstallLog).nospace() << "No answer available for " << identifier
            << ": " << caption;
        throw Error(tr("User input is required but the output device is not associated with a terminal."));
    } else {
        // The prompt reads "GetExistingFile: Select licence: " for that identifier and the caption
        // "Select licence".
        result = m_core->readConsoleLine(identifier + QLatin1String(": ") + caption + QLatin1String(": "));
        if (!exists(result, directory)) {
            error = QString::fromLatin1(directory ? "Directory '%1' not found."
                                                  : "File '%1' not found.").arg(result);
        }
    }

    if (!error.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << error;
        // Looks to the script like a cancelled dialog, which also gives an empty string.
        return QString();
    }
    return result;
}

} // namespace Karvo
