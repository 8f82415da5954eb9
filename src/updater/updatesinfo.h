/*
 * Declares a catalogue reader that keeps its state behind one implicitly shared pointer, so a copy
 * is cheap until a write through it detaches its data. A file name is set and the file parsed
 * before the entries, validity and error say anything about a catalogue.
 */
#ifndef ZVUPDATER_UPDATESINFO_H
#define ZVUPDATER_UPDATESINFO_H

#include "updateinfo.h"

#include <QList>
#include <QSharedDataPointer>
#include <QString>

namespace ZvUpdater {

class UpdatesInfoData;

// Reads one "Updates.xml" catalogue in a single streaming pass.
class UpdatesInfo
{
public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadUpdateInfoFileError = 2,
        InvalidContentError = 4
    };

    explicit UpdatesInfo(bool postLoadComponentScript);
    // Copying, assignment and destruction need the complete UpdatesInfoData, which is only
    // forward-declared here, so their definitions cannot move into this header.
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    void setFileName(const QString &fileName);
    QString fileName() const;

    void parseFile();

    bool isValid() const;
    Error error() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int updateInfoCount() const;
    UpdateInfo updateInfo(int index) const;
    QList<UpdateInfo> updatesInfo() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATESINFO_H
