#ifndef ZVUPDATER_HTTPDOWNLOADER_H
#define ZVUPDATER_HTTPDOWNLOADER_H

#include <updater/filedownloader.h>

namespace ZvUpdater {

// Downloads files and their companions over ftp, http and https.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit HttpDownloader(QObject *parent = nullptr);

    HttpDownloader *clone(QObject *parent) const override;
    void reset() override;

private Q_SLOTS:
    bool doDownload(DownloadType downloadType) override;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_HTTPDOWNLOADER_H
