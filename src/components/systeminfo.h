/*
 * Declares a read-only QObject whose system facts reach scripts as properties, each backed by a
 * getter of the same name.
 */
#ifndef KARVO_SYSTEMINFO_H
#define KARVO_SYSTEMINFO_H

#include <QObject>

namespace Karvo {

// The script object "systemInfo": the running system and the build's
// architecture.
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemInfo)

    Q_PROPERTY(QString currentCpuArchitecture READ currentCpuArchitecture CONSTANT)
    Q_PROPERTY(QString buildCpuArchitecture READ buildCpuArchitecture CONSTANT)
    Q_PROPERTY(QString kernelType READ kernelType CONSTANT)
    Q_PROPERTY(QString kernelVersion READ kernelVersion CONSTANT)
    Q_PROPERTY(QString productType READ productType CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString prettyProductName READ prettyProductName CONSTANT)

public:
    // ScriptEngine passes no parent, which leaves the object to the script engine.
    explicit SystemInfo(QObject *parent = nullptr);

    // The getters are neither slots nor invokable, so scripts read them as properties, without
    // parentheses. Renaming one means changing its READ entry too.
    QString currentCpuArchitecture() const;
    QString buildCpuArchitecture() const;
    QString kernelType() const;
    QString kernelVersion() const;
    QString productType() const;
    QString productVersion() const;
    QString prettyProductName() const;
};

} // namespace Karvo

#endif // KARVO_SYSTEMINFO_H
