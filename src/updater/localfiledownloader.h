/*
 * Declares the downloader for local sources, which plugs its own copying, cloning and resetting
 * into the steps that FileDownloader leaves to its subclasses.
 */
#ifndef ZVUPDATER_LOCALFILEDOWNLOADER_H
#define ZVUPDATER_LOCALFILEDOWNLOADER_H

#include <updater/filedownloader.h>

namespace ZvUpdater {

// Copies local files with their companions.
class LocalFileDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit LocalFileDownloader(QObject *parent = nullptr);

    LocalFileDownloader *clone(QObject *parent) const override;
    void reset() override;

private Q_SLOTS:
    bool doDownload(DownloadType downloadType) override;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_LOCALFILEDOWNLOADER_H
