#ifndef KARVO_ABSTRACTTASKDATA_H
#define KARVO_ABSTRACTTASKDATA_H

#include <QAuthenticator>
#include <QHash>
#include <QVariant>

namespace Karvo {

namespace TaskRole {
enum TaskRole {
    Checksum = 0,
    TaskItem = 1,
    SourceFile = 2,
    TargetFile = 3,
    Name = 4,
    DisplayName = 5,
    Authenticator = 13,
    // A std::shared_ptr<ArchiveSizeBound> for what the archive may hold.
    SizeBound = 14,
    // Why an item that was let fail gave no file.
    ErrorText = 15,
    // A std::shared_ptr<ExtractionBound> for what the archive may write
    // when it is unpacked.
    ExtractionBound = 16,
    // The URL first requested, which redirects keep: what the download is
    // (a catalogue, say) follows the request, not where it leads.
    RequestedSource = 17,
    // What the download is for, as its errors name it ("component ... from
    // repository ...", "the catalogue of repository ...").
    Description = 18,
    UserRole = 1000
};
} // namespace TaskRole

// Values of a file task item or result by role; copies share the values
// until one side writes.
class AbstractTaskData
{
public:
    AbstractTaskData() = default;
    virtual ~AbstractTaskData() = 0;

    QVariant value(int role) const;
    void setValue(int role, const QVariant &value);

private:
    QHash<int, QVariant> m_data;
};

} // namespace Karvo

Q_DECLARE_METATYPE(QAuthenticator)

#endif // KARVO_ABSTRACTTASKDATA_H
