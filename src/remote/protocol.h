#ifndef KARVO_PROTOCOL_H
#define KARVO_PROTOCOL_H

#include <QLocalSocket>

QT_BEGIN_NAMESPACE
class QByteArray;
class QIODevice;
QT_END_NAMESPACE

namespace Karvo {
namespace Protocol {

// How the privileged server is run: in debug mode the client starts no
// server and the server never stops on its own; in production mode the
// client starts it and it stops after a quiet period.
enum Mode {
    DebugMode = 0,
    ProductionMode = 1
};

// Whether the client starts the server as the running user or elevated.
enum StartAs {
    PlainUser = 0,
    Elevated = 1
};

// The mode words of the server's start argument.
constexpr char ModeDebug[] = "DEBUG";
constexpr char ModeProduction[] = "PRODUCTION";

// The socket a debug-mode server listens on when it is given none.
constexpr char DefaultSocket[] = "qvr_srv";

// The key both sides start from.
constexpr char StandardKey[] = "KarvoRemoteServerDefKey";

// The largest request a server reads; a longer one closes the connection.
constexpr qint32 MaxRequestLength = 64 * 1024 * 1024;

// Before its connection has authorised, a client may send one request of at
// most this length; the server holds at most this many such connections.
constexpr qint32 MaxUnauthorizedRequestLength = 64 * 1024;
constexpr int MaxUnauthorizedConnections = 64;

// The most file data one request or reply carries.
constexpr qint64 MaxDataBlock = 1024 * 1024;

constexpr char Authorize[] = "Authorize";
constexpr char Create[] = "Create";
constexpr char Shutdown[] = "Shutdown";
constexpr char GetQProcessSignals[] = "GetQProcessSignals";
constexpr char GetAbstractArchiveSignals[] = "GetAbstractArchiveSignals";
constexpr char Reply[] = "Reply";
constexpr char DefaultReply[] = "DefaultReply";

constexpr char QProcess[] = "QProcess";
constexpr char QSettings[] = "QSettings";
constexpr char QAbstractFileEngine[] = "QAbstractFileEngine";
constexpr char AbstractArchive[] = "AbstractArchive";

constexpr char QProcessStart3Arg[] = "QProcess::start3";
constexpr char QProcessStart2Arg[] = "QProcess::start2";
constexpr char QProcessStartDetached[] = "QProcess::startDetached";
constexpr char QProcessStartDetached2[] = "QProcess::startDetached2";
constexpr char QProcessSetProcessChannelMode[] = "QProcess::setProcessChannelMode";
constexpr char QProcessProcessChannelMode[] = "QProcess::processChannelMode";
constexpr char QProcessSetReadChannel[] = "QProcess::setReadChannel";
constexpr char QProcessReadChannel[] = "QProcess::readChannel";
constexpr char QProcessWaitForStarted[] = "QProcess::waitForStarted";
constexpr char QProcessWaitForFinished[] = "QProcess::waitForFinished";
constexpr char QProcessWrite[] = "QProcess::write";
constexpr char QProcessCloseWriteChannel[] = "QProcess::closeWriteChannel";
constexpr char QProcessReadAll[] = "QProcess::readAll";
constexpr char QProcessReadAllStandardOutput[] = "QProcess::readAllStandardOutput";
constexpr char QProcessReadAllStandardError[] = "QProcess::readAllStandardError";
constexpr char QProcessExitCode[] = "QProcess::exitCode";
constexpr char QProcessExitStatus[] = "QProcess::exitStatus";
constexpr char QProcessState[] = "QProcess::state";
constexpr char QProcessErrorString[] = "QProcess::errorString";
constexpr char QProcessKill[] = "QProcess::kill";
constexpr char QProcessTerminate[] = "QProcess::terminate";
constexpr char QProcessWorkingDirectory[] = "QProcess::workingDirectory";
constexpr char QProcessSetWorkingDirectory[] = "QProcess::setWorkingDirectory";
constexpr char QProcessEnvironment[] = "QProcess::environment";
constexpr char QProcessSetEnvironment[] = "QProcess::setEnvironment";

constexpr char QSettingsAllKeys[] = "QSettings::allKeys";
constexpr char QSettingsApplicationName[] = "QSettings::applicationName";
constexpr char QSettingsOrganizationName[] = "QSettings::organizationName";
constexpr char QSettingsBeginGroup[] = "QSettings::beginGroup";
constexpr char QSettingsEndGroup[] = "QSettings::endGroup";
constexpr char QSettingsGroup[] = "QSettings::group";
constexpr char QSettingsBeginReadArray[] = "QSettings::beginReadArray";
constexpr char QSettingsBeginWriteArray[] = "QSettings::beginWriteArray";
constexpr char QSettingsSetArrayIndex[] = "QSettings::setArrayIndex";
constexpr char QSettingsEndArray[] = "QSettings::endArray";
constexpr char QSettingsChildGroups[] = "QSettings::childGroups";
constexpr char QSettingsChildKeys[] = "QSettings::childKeys";
constexpr char QSettingsClear[] = "QSettings::clear";
constexpr char QSettingsContains[] = "QSettings::contains";
constexpr char QSettingsRemove[] = "QSettings::remove";
constexpr char QSettingsSetValue[] = "QSettings::setValue";
constexpr char QSettingsValue[] = "QSettings::value";
constexpr char QSettingsFallbacksEnabled[] = "QSettings::fallbacksEnabled";
constexpr char QSettingsSetFallbacksEnabled[] = "QSettings::setFallbacksEnabled";
constexpr char QSettingsFileName[] = "QSettings::fileName";
constexpr char QSettingsIsWritable[] = "QSettings::isWritable";
constexpr char QSettingsStatus[] = "QSettings::status";
constexpr char QSettingsSync[] = "QSettings::sync";

constexpr char QAbstractFileEngineOpen[] = "QAbstractFileEngine::open";
constexpr char QAbstractFileEngineClose[] = "QAbstractFileEngine::close";
constexpr char QAbstractFileEngineFlush[] = "QAbstractFileEngine::flush";
constexpr char QAbstractFileEngineSyncToDisk[] = "QAbstractFileEngine::syncToDisk";
constexpr char QAbstractFileEngineSize[] = "QAbstractFileEngine::size";
constexpr char QAbstractFileEnginePos[] = "QAbstractFileEngine::pos";
constexpr char QAbstractFileEngineSeek[] = "QAbstractFileEngine::seek";
constexpr char QAbstractFileEngineIsSequential[] = "QAbstractFileEngine::isSequential";
constexpr char QAbstractFileEngineRemove[] = "QAbstractFileEngine::remove";
constexpr char QAbstractFileEngineCopy[] = "QAbstractFileEngine::copy";
constexpr char QAbstractFileEngineRename[] = "QAbstractFileEngine::rename";
constexpr char QAbstractFileEngineRenameOverwrite[] = "QAbstractFileEngine::renameOverwrite";
constexpr char QAbstractFileEngineLink[] = "QAbstractFileEngine::link";
constexpr char QAbstractFileEngineMkdir[] = "QAbstractFileEngine::mkdir";
constexpr char QAbstractFileEngineRmdir[] = "QAbstractFileEngine::rmdir";
constexpr char QAbstractFileEngineSetSize[] = "QAbstractFileEngine::setSize";
constexpr char QAbstractFileEngineCaseSensitive[] = "QAbstractFileEngine::caseSensitive";
constexpr char QAbstractFileEngineIsRelativePath[] = "QAbstractFileEngine::isRelativePath";
constexpr char QAbstractFileEngineEntryList[] = "QAbstractFileEngine::entryList";
constexpr char QAbstractFileEngineFileFlags[] = "QAbstractFileEngine::fileFlags";
constexpr char QAbstractFileEngineSetPermissions[] = "QAbstractFileEngine::setPermissions";
constexpr char QAbstractFileEngineFileName[] = "QAbstractFileEngine::fileName";
constexpr char QAbstractFileEngineOwnerId[] = "QAbstractFileEngine::ownerId";
constexpr char QAbstractFileEngineOwner[] = "QAbstractFileEngine::owner";
constexpr char QAbstractFileEngineFileTime[] = "QAbstractFileEngine::fileTime";
constexpr char QAbstractFileEngineSetFileName[] = "QAbstractFileEngine::setFileName";
constexpr char QAbstractFileEngineHandle[] = "QAbstractFileEngine::handle";
constexpr char QAbstractFileEngineRead[] = "QAbstractFileEngine::read";
constexpr char QAbstractFileEngineReadLine[] = "QAbstractFileEngine::readLine";
constexpr char QAbstractFileEngineWrite[] = "QAbstractFileEngine::write";
constexpr char QAbstractFileEngineAtEnd[] = "QAbstractFileEngine::atEnd";
constexpr char QAbstractFileEngineError[] = "QAbstractFileEngine::error";
constexpr char QAbstractFileEngineErrorString[] = "QAbstractFileEngine::errorString";
constexpr char QAbstractFileEngineSupportsExtension[] = "QAbstractFileEngine::supportsExtension";
constexpr char QAbstractFileEngineExtension[] = "QAbstractFileEngine::extension";

constexpr char AbstractArchiveSetFilename[] = "AbstractArchive::setFilename";
constexpr char AbstractArchiveOpen[] = "AbstractArchive::open";
constexpr char AbstractArchiveClose[] = "AbstractArchive::close";
constexpr char AbstractArchiveErrorString[] = "AbstractArchive::errorString";
constexpr char AbstractArchiveList[] = "AbstractArchive::list";
constexpr char AbstractArchiveIsSupported[] = "AbstractArchive::isSupported";
constexpr char AbstractArchiveCreate[] = "AbstractArchive::create";
constexpr char AbstractArchiveSetCompressionLevel[] = "AbstractArchive::setCompressionLevel";
constexpr char AbstractArchiveSetExtractionBound[] = "AbstractArchive::setExtractionBound";
constexpr char AbstractArchiveSetInstallationDirectory[] = "AbstractArchive::setInstallationDirectory";
constexpr char AbstractArchiveExtract[] = "AbstractArchive::extract";
constexpr char AbstractArchiveAddDataBlock[] = "AbstractArchive::addDataBlock";
constexpr char AbstractArchiveSetClientDataAtEnd[] = "AbstractArchive::setClientDataAtEnd";
constexpr char AbstractArchiveSetFilePosition[] = "AbstractArchive::setFilePosition";
constexpr char AbstractArchiveWorkerStatus[] = "AbstractArchive::workerStatus";
constexpr char AbstractArchiveCancel[] = "AbstractArchive::cancel";

constexpr char QProcessSignalBytesWritten[] = "QProcess::bytesWritten";
constexpr char QProcessSignalAboutToClose[] = "QProcess::aboutToClose";
constexpr char QProcessSignalReadChannelFinished[] = "QProcess::readChannelFinished";
constexpr char QProcessSignalError[] = "QProcess::errorOccurred";
constexpr char QProcessSignalReadyReadStandardOutput[] = "QProcess::readyReadStandardOutput";
constexpr char QProcessSignalReadyReadStandardError[] = "QProcess::readyReadStandardError";
constexpr char QProcessSignalFinished[] = "QProcess::finished";
constexpr char QProcessSignalReadyRead[] = "QProcess::readyRead";
constexpr char QProcessSignalStarted[] = "QProcess::started";
constexpr char QProcessSignalStateChanged[] = "QProcess::stateChanged";

constexpr char AbstractArchiveSignalCurrentEntryChanged[] = "AbstractArchive::currentEntryChanged";
constexpr char AbstractArchiveSignalCompletedChanged[] = "AbstractArchive::completedChanged";
constexpr char AbstractArchiveSignalDataBlockRequested[] = "AbstractArchive::dataBlockRequested";
constexpr char AbstractArchiveSignalSeekRequested[] = "AbstractArchive::seekRequested";
constexpr char AbstractArchiveSignalWorkerFinished[] = "AbstractArchive::workerFinished";

} // namespace Protocol

// Writes one frame: the length of what follows, the command, a zero byte and
// the data. False at a write error or when the frame cannot be described by
// its 32-bit length.
bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Reads one whole frame if one is available, never waiting. A length below 1
// or above maxLength sets *badLength and consumes only the length field.
bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
    bool *badLength = nullptr, qint32 maxLength = 0x7fffffff);

// Connects socket to the local socket at path, which may take the whole 107
// bytes of a local socket's address, waiting at most msecs while the server
// has no room for another connection. False, with the error and its reason,
// when it cannot.
bool connectLocalSocket(QLocalSocket *socket, const QString &path, int msecs,
    QLocalSocket::LocalSocketError *error, QString *reason);

} // namespace Karvo

#endif // KARVO_PROTOCOL_H
