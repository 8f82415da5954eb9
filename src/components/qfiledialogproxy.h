#ifndef KARVO_QFILEDIALOGPROXY_H
#define KARVO_QFILEDIALOGPROXY_H

#include <QObject>

namespace Karvo {

class PackageManagerCore;

// The script object "QFileDialog": a native dialog in a graphical run; in a
// command-line run an automatic answer by identifier or a console line.
class QFileDialogProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QFileDialogProxy)

public:
    explicit QFileDialogProxy(PackageManagerCore *core);

public Q_SLOTS:
    QString getExistingDirectory(const QString &caption, const QString &dir,
        const QString &identifier = QLatin1String("GetExistingDirectory"));
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter,
        const QString &identifier = QLatin1String("GetExistingFile"));

private:
    enum class Kind {
        Directory,
        File
    };

    QString answer(const QString &caption, const QString &identifier, Kind kind) const;
    QString unattendedAnswer(const QString &caption, const QString &identifier, Kind kind) const;

    PackageManagerCore *m_core;
};

} // namespace Karvo

#endif // KARVO_QFILEDIALOGPROXY_H
