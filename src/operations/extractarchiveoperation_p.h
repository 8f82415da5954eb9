#ifndef KARVO_EXTRACTARCHIVEOPERATION_P_H
#define KARVO_EXTRACTARCHIVEOPERATION_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include "extractarchiveoperation.h"

#include <core/packagemanagercore.h>

#include <QStringList>

#include <memory>

namespace Karvo {

class AbstractArchive;
class ExtractionBound;

// Collects what the archive reports, newest path first.
class ExtractArchiveOperation::Callback : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Callback)

public:
    Callback() = default;

    QStringList extractedFiles() const { return m_extractedFiles; }

Q_SIGNALS:
    void progressChanged(double progress);

public Q_SLOTS:
    void onCurrentEntryChanged(const QString &filename);
    void onCompletedChanged(quint64 completed, quint64 total);

private:
    QStringList m_extractedFiles;
    int m_lastProgressPercentage = 0;
};

// Extracts on a thread of its own.
class ExtractArchiveOperation::Worker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Worker)

public:
    Worker(const QString &archivePath, const QString &targetDir, quint64 totalEntries,
        const std::shared_ptr<ExtractionBound> &bound, Callback *callback);
    ~Worker() override;

    // The archive as a failed extraction names it; its path when empty.
    void setShownName(const QString &name);

Q_SIGNALS:
    void finished(bool success, const QString &errorString);

public Q_SLOTS:
    void run();
    void onStatusChanged(Karvo::PackageManagerCore::Status status);

private:
    QString m_archivePath;
    QString m_shownName;
    QString m_targetDir;
    quint64 m_totalEntries;
    std::shared_ptr<ExtractionBound> m_bound;
    AbstractArchive *m_archive = nullptr;
    Callback *m_callback;
};

// Carries the worker's result back to the thread of perform.
class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Receiver)

public:
    Receiver() = default;

    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void finished();

public Q_SLOTS:
    void workerFinished(bool ok, const QString &msg);

private:
    bool m_success = false;
    QString m_errorString;
};

} // namespace Karvo

#endif // KARVO_EXTRACTARCHIVEOPERATION_P_H
