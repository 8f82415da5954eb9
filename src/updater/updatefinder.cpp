/*
 * Reads the Updates.xml catalogues of the package sources and picks one entry per package name.
 * computeUpdates() drives the steps in order: build the sorted catalogue list, parse in background
 * jobs, drop invalid catalogues, then compare the entries meant for this application. The jobs
 * share their catalogue and parse task with the finder, and parseUpdatesXmlTaskFinished() counts
 * them in on the finder's thread. A stop sets a flag and ends the waiting loop; computeUpdates()
 * sees the flag between the steps and clears up.
 */
#include "updatefinder.h"

#include "compareversion.h"
#include "localpackagehub.h"
#include "parsexmlfilestask.h"
#include "update.h"
#include "updatesinfo.h"

#include <common/fileutils.h>
#include <common/globals.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrentRun>

#include <algorithm>
#include <map>
#include <vector>

namespace ZvUpdater {

namespace {

// How long a stop waits for catalogues still being read.
constexpr int StopWaitMs = 30000;

// A parse job shares its catalogue, so that a job left running after a
// stop never reads freed memory.
struct Catalogue
{
    std::shared_ptr<UpdatesInfo> info;
    Karvo::PackageSource source;
};

// The order in which sources are read and compared. A hash set has no fixed
// order, and equal version and priority keep the entry read first.
bool sourceLessThan(const Karvo::PackageSource &lhs, const Karvo::PackageSource &rhs)
{
    const int byUrl = lhs.url.toString().compare(rhs.url.toString());
    // Two sources may share a URL; the one with the lower priority number then comes first.
    return byUrl != 0 ? byUrl < 0 : lhs.priority < rhs.priority;
}

QString sourceName(const Karvo::PackageSource &source)
{
    return QFileInfo(source.url.toLocalFile()).fileName();
}

} // namespace

class UpdateFinder::Private
{
public:
    QSet<Karvo::PackageSource> packageSources;
    std::weak_ptr<LocalPackageHub> localPackageHub;
    // Sorted by package name, which is also the order in which updates() returns the entries.
    std::map<QString, std::unique_ptr<Update>> updates;
    // computeUpdates() resets this at its start, so a cancel given before the run has no effect on
    // it.
    bool cancel = false;
    std::vector<Catalogue> catalogues;
    QList<QPair<QString, QString>> invalidCatalogues;
    int finishedJobs = 0;
    int startedJobs = 0;
    std::vector<std::shared_ptr<ParseXmlFilesTask>> parseTasks;
    // Watchers whose job has not reported back yet, with the catalogue read.
    QHash<QFutureWatcher<void> *, QString> watchers;
    // Points to a loop on the stack of waitForJobToFinish() and is null outside that wait.
    QEventLoop *waitLoop = nullptr;
};

// Pausable is left out, so Task::pause() refuses the request before it gets to doPause().
UpdateFinder::UpdateFinder()
    : Task(QStringLiteral("UpdateFinder"), Stoppable)
    , d(new Private)
{
}

UpdateFinder::~UpdateFinder()
{
    // Jobs may still be running, and waiting for them can hold the destructor for about 30
    // seconds.
    clear();
}

void UpdateFinder::setPackageSources(const QSet<Karvo::PackageSource> &sources)
{
    d->packageSources = sources;
}

void UpdateFinder::setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub)
{
    d->localPackageHub = std::move(hub);
}

QList<Update *> UpdateFinder::updates() const
{
    QList<Update *> result;
    result.reserve(qsizetype(d->updates.size()));
    for (const auto &entry : d->updates)
        result.append(entry.second.get());
    return result;
}

QList<QPair<QString, QString>> UpdateFinder::invalidCatalogues() const
{
    return d->invalidCatalogues;
}

void UpdateFinder::cancelComputeUpdates()
{
    // The flag covers a cancel that comes before the loop exists; quitting the loop covers one
    // that arrives during the wait.
    d->cancel = true;
    if (d->waitLoop)
        d->waitLoop->quit();
}

void UpdateFinder::doRun()
{
    computeUpdates();
}

bool UpdateFinder::doStop()
{
    cancelComputeUpdates();
    return true;
}

bool UpdateFinder::doPause()
{
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::computeUpdates()
{
    clear();
    d->cancel = false;
    // Emptied here and not in clear(), so that the reasons survive a run in which no catalogue was
    // valid.
    d->invalidCatalogues.clear();

    // Held to the end of this method, so that the hub cannot go away while the event loop runs.
    const std::shared_ptr<LocalPackageHub> hub = d->localPackageHub.lock();
    if (!hub) {
        reportError(tr("Cannot access the package information of this application."));
        return;
    }
    if (!hub->isValid()) {
        reportError(hub->errorString());
        return;
    }
    if (d->packageSources.isEmpty()) {
        reportError(tr("No package sources set for this application."));
        return;
    }

    createUpdatesInfoList();
    // A canceled run ends without a report of its own; after a stop, Task::stop() emits the
    // signal.
    if (!parseUpdateXMLFiles() || d->cancel) {
        clear();
        return;
    }
    // The flag is asked again after each step because a slot on the progress signals can call
    // stop().
    if (!removeInvalidObjects() || d->cancel || !computeApplicableUpdates() || d->cancel) {
        clear();
        return;
    }

    const int count = int(d->updates.size());
    reportProgress(100, tr("%n update(s) found.", nullptr, count));
    reportDone();
}

// Running jobs are canceled and given a while to end; a job still blocked
// after that keeps its catalogue and task alive and its results are dropped.
void UpdateFinder::clear()
{
    // All jobs are canceled before the first wait, so that they wind down side by side. Canceling
    // only marks the future; a job that already runs has to notice it.
    for (auto it = d->watchers.cbegin(); it != d->watchers.cend(); ++it)
        it.key()->future().cancel();
    // One deadline serves all jobs: the whole wait ends after 30 seconds, not 30 for each.
    const QDeadlineTimer deadline(StopWaitMs);
    for (auto it = d->watchers.cbegin(); it != d->watchers.cend(); ++it) {
        const QFuture<void> future = it.key()->future();
        // A plain sleep and not an event loop, because parseUpdatesXmlTaskFinished() would remove
        // watchers from the hash being walked.
        while (!future.isFinished() && !deadline.hasExpired())
            QThread::msleep(5);
        if (!future.isFinished()) {
            qCWarning(Karvo::lcInstallerInstallLog).noquote()
                << QStringLiteral("Stopped waiting for the catalogue \"%1\" still being read; "
                    "its results are dropped.").arg(Karvo::maskUserInfo(it.value()));
        }
        // Without its watcher a job that ends late no longer calls back into the finder.
        delete it.key();
    }
    d->watchers.clear();

    // From here on the pointers handed out by updates() are invalid.
    d->updates.clear();
    d->catalogues.clear();
    d->parseTasks.clear();
}

void UpdateFinder::createUpdatesInfoList()
{
    QList<Karvo::PackageSource> sources = d->packageSources.values();
    std::sort(sources.begin(), sources.end(), sourceLessThan);
    for (const Karvo::PackageSource &source : std::as_const(sources)) {
        const QUrl url(source.url.toString() + QLatin1String("/Updates.xml"), QUrl::TolerantMode);
        auto info = std::make_shared<UpdatesInfo>(source.postLoadComponentScript);
        info->setFileName(Karvo::pathFromUrl(url));
        d->catalogues.push_back({ std::move(info), source });
    }
}

bool UpdateFinder::parseUpdateXMLFiles()
{
    d->finishedJobs = 0;
    d->startedJobs = 0;
    for (const Catalogue &catalogue : d->catalogues) {
        // Without a file name there is no job to count. The catalogue stays in the list, and
        // removeInvalidObjects() decides about it.
        if (catalogue.info->fileName().isEmpty())
            continue;

        auto task = std::make_shared<ParseXmlFilesTask>(catalogue.info.get());
        d->parseTasks.push_back(task);
        auto watcher = new QFutureWatcher<void>(this);
        d->watchers.insert(watcher, catalogue.info->fileName());
        // finished() arrives through the event loop, which is entered after this loop, so the
        // total is final when the first job is counted.
        ++d->startedJobs;
        // Connected before setFuture(), so that a job that ends at once is still noticed.
        connect(watcher, &QFutureWatcherBase::finished, this,
            &UpdateFinder::parseUpdatesXmlTaskFinished);
        // The task was given a plain pointer to the catalogue, so the job carries a share of both.
        watcher->setFuture(QtConcurrent::run(
            [task, info = catalogue.info](QPromise<void> &promise) { task->doTask(promise); }));
    }
    return waitForJobToFinish();
}

// Sleeps in an event loop until the last job reports back or a stop
// arrives; everything else the thread has to do goes on meanwhile.
bool UpdateFinder::waitForJobToFinish()
{
    // With no job started or a cancel already in, nothing might quit the loop, so it is not
    // entered.
    if (!d->cancel && d->finishedJobs < d->startedJobs) {
        QEventLoop loop;
        d->waitLoop = &loop;
        loop.exec();
        d->waitLoop = nullptr;
    }
    return !d->cancel;
}

void UpdateFinder::parseUpdatesXmlTaskFinished()
{
    auto watcher = static_cast<QFutureWatcher<void> *>(sender());
    // Taken out of the hash so that clear() does not delete it as well. deleteLater() is needed
    // because the watcher is still emitting its signal.
    d->watchers.remove(watcher);
    watcher->deleteLater();

    ++d->finishedJobs;
    // Reading fills the first 45 percent: 3 of 4 jobs give 75, and 75 * 45 / 100 rounds down to
    // 33.
    const int share = d->startedJobs == 0 ? 0 : d->finishedJobs * 100 / d->startedJobs;
    reportProgress(share * 45 / 100, tr("Downloading Updates.xml from update sources."));
    if (d->finishedJobs >= d->startedJobs && d->waitLoop)
        d->waitLoop->quit();
}

bool UpdateFinder::removeInvalidObjects()
{
    auto it = d->catalogues.begin();
    while (it != d->catalogues.end()) {
        if (it->info->isValid()) {
            ++it;
            continue;
        }
        // If another catalogue is valid and the run completes, reportDone() clears this error, and
        // the reason remains in invalidCatalogues().
        reportError(it->info->errorString());
        d->invalidCatalogues.append({ Karvo::pathFromUrl(it->source.url), it->info->errorString() });
        it = d->catalogues.erase(it);
    }
    if (d->catalogues.empty())
        return false;

    reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return true;
}

bool UpdateFinder::computeApplicableUpdates()
{
    const int count = int(d->catalogues.size());
    int handled = 0;
    for (const Catalogue &catalogue : d->catalogues) {
        const QList<UpdateInfo> entries = applicableUpdates(*catalogue.info);
        if (entries.isEmpty())
            continue;
        if (d->cancel)
            return false;
        createUpdateObjects(catalogue.source, entries);
        if (d->cancel)
            return false;

        // Comparing fills the range from 51 on: with 2 of 4 catalogues handled the share is 50,
        // and 50 * 49 / 100 + 51 gives 75. Catalogues without applicable entries are not counted
        // as handled.
        const int share = count == 0 ? 0 : handled * 100 / count;
        reportProgress(share * 49 / 100 + 51, tr("Computing applicable updates."));
        ++handled;
    }
    reportProgress(99, tr("Application updates computed."));
    return true;
}

QList<UpdateInfo> UpdateFinder::applicableUpdates(const UpdatesInfo &info) const
{
    if (info.updateInfoCount() == 0)
        return {};
    const std::shared_ptr<LocalPackageHub> hub = d->localPackageHub.lock();
    if (!hub)
        return {};

    const QString applicationName = info.applicationName();
    // A catalogue is meant either for every application, by this marker, or for a list of names in
    // which the own name has to appear exactly.
    if (applicationName == QLatin1String("{AnyApplication}"))
        return info.updatesInfo();

    QString names = applicationName;
    // Drops one blank on each side of a comma: "A , B" becomes "A ,B" and then "A,B".
    names.replace(QLatin1String(", "), QLatin1String(","));
    names.replace(QLatin1String(" ,"), QLatin1String(","));
    const QStringList applications = names.split(Karvo::commaRegExp(), Qt::SkipEmptyParts);
    const QString ownName = hub->isValid() ? hub->applicationName()
                                           : QCoreApplication::applicationName();
    return applications.contains(ownName) ? info.updatesInfo() : QList<UpdateInfo>();
}

void UpdateFinder::createUpdateObjects(const Karvo::PackageSource &source,
    const QList<UpdateInfo> &entries)
{
    for (const UpdateInfo &entry : entries) {
        // NoneKept and ReplaceExisting both lead to the assignment below, which deletes a
        // displaced Update.
        if (checkPriorityAndVersion(source, entry.data) == KeepExisting)
            continue;
        const QString name = entry.data.value(QStringLiteral("Name")).toString();
        d->updates[name] = std::make_unique<Update>(source, entry);
    }
}

UpdateFinder::Decision UpdateFinder::checkPriorityAndVersion(const Karvo::PackageSource &source,
    const QHash<QString, QVariant> &values) const
{
    const QString name = values.value(QStringLiteral("Name")).toString();
    const auto existing = d->updates.find(name);
    if (existing == d->updates.end())
        return NoneKept;

    const Update &kept = *existing->second;
    const Karvo::PackageSource keptSource = kept.packageSource();
    const QString version = values.value(QStringLiteral("Version")).toString();
    const QString keptVersion = kept.data(QStringLiteral("Version")).toString();
    // The version decides before the priority: 2.0 from a source of priority 0 replaces 1.0 from
    // one of priority 10.
    const int order = compareVersion(version, keptVersion);
    if (order > 0) {
        qCDebug(Karvo::lcDeveloperBuild).nospace() << "Remove Package 'Name: " << name
            << ", Version: " << keptVersion << ", Source: " << sourceName(keptSource)
            << "' found a package with higher version 'Name: " << name << ", Version: "
            << version << ", Source: " << sourceName(source) << "'";
        return ReplaceExisting;
    }
    if (order < 0)
        return KeepExisting;

    // Strictly greater, so that with equal priorities the entry read first stays and the sorted
    // order of the sources decides.
    if (source.priority > keptSource.priority) {
        qCDebug(Karvo::lcDeveloperBuild).nospace() << "Remove Package 'Name: " << name
            << ", Priority: " << keptSource.priority << ", Source: " << sourceName(keptSource)
            << "' found a package with higher priority 'Name: " << name << ", Priority: "
            << source.priority << ", Source: " << sourceName(source) << "'";
        return ReplaceExisting;
    }
    return KeepExisting;
}

} // namespace ZvUpdater
