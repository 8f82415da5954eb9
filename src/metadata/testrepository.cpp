/*
 * Tests a repository by downloading its Updates.xml on another thread and parsing it; the job's
 * error code and text are the outcome. Each attempt() starts a timer and a download, and
 * downloadCompleted() checks the result. When a server or proxy wants credentials, it asks for
 * them and queues another attempt. A set error also marks the test as over, which makes a late
 * download signal harmless. The repository must be set before the start, since an empty URL fails
 * the test.
 */
#include "testrepository.h"

#include "authenticationrequiredexception.h"
#include "downloader.h"
#include "downloadfiletask.h"
#include "joberror.h"
#include "packagemanagerproxyfactory.h"
#include "servercredentials.h"
#include "taskfailure.h"

#include <common/xmlutils.h>
#include <core/packagemanagercore.h>

#include <QDomDocument>
#include <QFile>
#include <QRandomGenerator>
#include <QtConcurrentRun>

namespace Karvo {

TestRepository::TestRepository(PackageManagerCore *core)
    : Job(core)
    , m_core(core)
{
    // Callers read the error after the job has finished, and one may keep it on the stack, so it
    // must not delete itself.
    setAutoDelete(false);
    setCapabilities(Cancelable);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TestRepository::onTimeout);
    connect(&m_downloadWatcher, &QFutureWatcherBase::finished,
            this, &TestRepository::downloadCompleted);
}

TestRepository::~TestRepository()
{
    reset();
}

Repository TestRepository::repository() const
{
    return m_repository;
}

void TestRepository::setRepository(const Repository &repository)
{
    // Ends a test still under way first, so that its timer cannot report a timeout against the new
    // repository.
    reset();
    m_repository = repository;
}

int TestRepository::attemptTimeout() const
{
    return m_attemptTimeout;
}

void TestRepository::setAttemptTimeout(int milliseconds)
{
    m_attemptTimeout = milliseconds;
}

// Stops the timer, clears the error and asks a running download to stop, without waiting for it.
// The destructor calls this too, so no exception may leave it.
void TestRepository::reset()
{
    m_timer.stop();
    setError(JobError::NoError);
    setErrorString(QString());
    try {
        if (m_downloadWatcher.isRunning())
            m_downloadWatcher.cancel();
    } catch (...) {
    }
}

void TestRepository::doStart()
{
    // Cleared here and not in attempt(), so that the questions of all attempts in one test add up.
    m_credentialsQuestions = 0;
    attempt();
}

void TestRepository::attempt()
{
    // The error has to be clear before the download starts, because downloadCompleted() ignores a
    // download while an error is set.
    reset();
    if (!m_core) {
        emitFinishedWithError(JobError::Canceled, tr("Missing package manager core engine."));
        return;
    }
    if (m_repository.url().isEmpty()) {
        emitFinishedWithError(JobError::BadRepositoryUrl, tr("Empty repository URL."));
        return;
    }

    // The credentials come from the repository, where askServerCredentials() stores a new answer,
    // so a repeated attempt picks them up.
    QAuthenticator authenticator;
    authenticator.setUser(m_repository.username());
    authenticator.setPassword(m_repository.password());
    // A fresh number per attempt keeps caches between us and the server out.
    FileTaskItem item(m_repository.url().toString() + QLatin1String("/Updates.xml?")
                      + QString::number(QRandomGenerator::global()->generate()));
    item.setValue(TaskRole::Authenticator, QVariant::fromValue(authenticator));

    // Each attempt gets the full time. Time spent on a credentials question does not count, as
    // checkDownload() stops the timer before the question comes up.
    m_timer.start(m_attemptTimeout);
    // The task ends on its own after a cancel: the run keeps it alive until then.
    auto task = std::make_shared<DownloadFileTask>(item);
    task->setProxyFactory(m_core->proxyFactory());
    // The catalogue's failure is the outcome of the test.
    task->setCatalogueFailuresTolerated(false);
    m_downloadWatcher.setFuture(QtConcurrent::run([task](QPromise<FileTaskResult> &promise) {
        task->doTask(promise);
    }));
}

void TestRepository::doCancel()
{
    // The order matters: reset() clears the error, so calling it after the next line would wipe
    // out the Canceled code.
    reset();
    emitFinishedWithError(JobError::Canceled, tr("Download canceled."));
}

void TestRepository::onTimeout()
{
    // Also cancels the download. Its finished signal may still arrive, but then finds the Canceled
    // error and does nothing.
    reset();
    emitFinishedWithError(JobError::Canceled, tr("Timeout while testing repository \"%1\".")
        .arg(Downloader::withoutUserInfo(m_repository.displayname())));
}

void TestRepository::downloadCompleted()
{
    // A timeout or cancel has finished the test already.
    if (error() != JobError::NoError)
        return;

    try {
        checkDownload();
    } catch (const AuthenticationRequiredException &exception) {
        // The count is compared before it goes up: with a limit of 3, the counts 0, 1 and 2 lead
        // to a question, and the fourth request fails. Server and proxy questions share the count.
        if (m_credentialsQuestions++ >= MaxCredentialsQuestions) {
            emitFinishedWithError(JobError::DownloadFailed, authenticationFailed(
                exception.type() == AuthenticationRequiredException::Proxy ? proxyName(exception.proxy())
                    : Downloader::withoutUserInfo(m_repository.displayname())));
            return;
        }
        if (exception.type() == AuthenticationRequiredException::Proxy) {
            // The factory obtained here belongs to this block. New credentials exist only in it
            // until it is handed to the core, which takes it over; if nobody answers, it is
            // deleted.
            std::unique_ptr<PackageManagerProxyFactory> factory(m_core->proxyFactory());
            if (factory->askProxyCredentials(exception.proxy())) {
                m_core->setProxyFactory(factory.release());
                // Queued, because attempt() gives a new future to the very watcher whose signal is
                // being handled here.
                QMetaObject::invokeMethod(this, &TestRepository::attempt, Qt::QueuedConnection);
                return;
            }
        } else if (askServerCredentials(exception)) {
            QMetaObject::invokeMethod(this, &TestRepository::attempt, Qt::QueuedConnection);
            return;
        }
        // Nobody answered, so the test ends as canceled and not as a failed download.
        QMetaObject::invokeMethod(this, &TestRepository::doCancel, Qt::QueuedConnection);
    } catch (...) {
        const TaskFailure failure = TaskFailure::current(JobError::DownloadFailed,
            tr("Unknown error while testing repository \"%1\".")
                .arg(Downloader::withoutUserInfo(m_repository.displayname())),
            { { TaskFailure::Kind::Task, JobError::DownloadFailed },
              { TaskFailure::Kind::MetaDownload, JobError::DownloadFailed } });
        emitFinishedWithError(failure.code, failure.text);
    }
}

// Parses the downloaded catalogue and removes it; throws what the download
// task reported.
void TestRepository::checkDownload()
{
    // Stopped before anything can throw: a dialog for credentials runs an event loop, in which the
    // timeout could otherwise fire.
    m_timer.stop();
    // Rethrows the task's exception, among them the request for credentials that
    // downloadCompleted() handles.
    m_downloadWatcher.waitForFinished();
    const QList<FileTaskResult> results = m_downloadWatcher.future().results();
    // Without any result this is an empty one; its file name is empty, so opening fails below and
    // the test ends with DownloadFailed.
    const FileTaskResult result = results.value(0);

    QFile file(result.value(TaskRole::TargetFile).toString());
    if (!file.open(QIODevice::ReadOnly)) {
        emitFinishedWithError(JobError::DownloadFailed, tr("Cannot open Updates.xml for reading: %1")
            .arg(file.errorString()));
        return;
    }
    QDomDocument document;
    QString parseError;
    const bool parsed = setDomContent(&document, file.readAll(), &parseError);
    file.close();
    // The content is in memory by now, so the downloaded copy goes whether or not it could be
    // parsed.
    file.remove();
    if (!parsed) {
        emitFinishedWithError(JobError::UpdatesXmlUnreadable, tr("Cannot parse Updates.xml: %1")
            .arg(parseError));
        return;
    }
    // Success is reported the same way as a failure, with NoError and an empty text.
    emitFinishedWithError(JobError::NoError, QString());
}

// Asks on the console or, in a widget application, in a dialog; elsewhere
// the question counts as rejected.
bool TestRepository::askServerCredentials(const AuthenticationRequiredException &exception)
{
    QString user;
    QString password;
    if (!askForServerCredentials(m_core->isCommandLineInstance(), exception.message(),
                                 exception.taskItem(), &user, &password)) {
        return false;
    }
    // Kept in the job's own copy of the repository, from which the next attempt reads them and
    // which repository() returns to the caller.
    m_repository.setUsername(user);
    m_repository.setPassword(password);
    return true;
}

} // namespace Karvo
