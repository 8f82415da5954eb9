#ifndef KARVO_TESTREPOSITORY_H
#define KARVO_TESTREPOSITORY_H

#include <common/repository.h>
#include <metadata/filetaskresult.h>
#include <updater/job.h>

#include <QFutureWatcher>
#include <QTimer>

#include <memory>

namespace Karvo {

class AuthenticationRequiredException;
class DownloadFileTask;
class PackageManagerCore;

// Checks one repository: its "Updates.xml" must download within the time
// limit and parse as XML. Credentials entered on the way stay with the
// repository (server) or the core's proxy factory (proxy).
class TestRepository : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    explicit TestRepository(PackageManagerCore *core = nullptr);
    ~TestRepository() override;

    Repository repository() const;
    void setRepository(const Repository &repository);

    int attemptTimeout() const;
    void setAttemptTimeout(int milliseconds);

private Q_SLOTS:
    void doStart() override;
    // One download of the catalogue; again after credentials were given.
    void attempt();
    void doCancel() override;
    void onTimeout();
    void downloadCompleted();

private:
    void reset();
    void checkDownload();
    bool askServerCredentials(const AuthenticationRequiredException &exception);

    PackageManagerCore *m_core;
    QTimer m_timer;
    Repository m_repository;
    QFutureWatcher<FileTaskResult> m_downloadWatcher;
    int m_attemptTimeout = 10000;
    // Questions for credentials since the test started.
    int m_credentialsQuestions = 0;
};

} // namespace Karvo

#endif // KARVO_TESTREPOSITORY_H
