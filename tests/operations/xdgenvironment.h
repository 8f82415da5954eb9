#ifndef XDGENVIRONMENT_H
#define XDGENVIRONMENT_H

#include "operationsfixture.h"

#include <remote/adminauthorization.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace KarvoTest {

// Points HOME into a temporary directory and sets XDG_DATA_HOME while the
// object lives; both are put back afterwards.
class XdgEnvironment
{
    Q_DISABLE_COPY(XdgEnvironment)

public:
    XdgEnvironment()
        : m_home(qgetenv("HOME"))
        , m_hadHome(qEnvironmentVariableIsSet("HOME"))
        , m_dataHome(qgetenv("XDG_DATA_HOME"))
        , m_hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        qputenv("HOME", QFile::encodeName(home()));
        qunsetenv("XDG_DATA_HOME");
    }

    ~XdgEnvironment()
    {
        restore("HOME", m_hadHome, m_home);
        restore("XDG_DATA_HOME", m_hadDataHome, m_dataHome);
    }

    bool isValid() const { return m_root.isValid() && QDir().mkpath(home()); }

    // A path below the temporary root.
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }
    QString homeData(const QString &subfolder) const { return home() + QStringLiteral("/.local/share/") + subfolder; }

    // Each entry is a path below the root; the text keeps the separators.
    void setDataHome(const QString &value) const { qputenv("XDG_DATA_HOME", QFile::encodeName(value)); }

private:
    static void restore(const char *name, bool wasSet, const QByteArray &value)
    {
        if (wasSet)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

    QTemporaryDir m_root;
    const QByteArray m_home;
    const bool m_hadHome;
    const QByteArray m_dataHome;
    const bool m_hadDataHome;
};

// A core that holds no administrator rights, so that "/usr/local/share" is
// never a candidate: the effective user id reads as an ordinary user's while
// the object lives.
class UnprivilegedCore
{
    Q_DISABLE_COPY(UnprivilegedCore)

public:
    UnprivilegedCore()
    {
        Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(1000); });
        m_core = createInstallerCore();
    }
    ~UnprivilegedCore()
    {
        m_core.reset();
        Karvo::AdminAuthorization::setEffectiveUserIdReader({});
    }

    Karvo::PackageManagerCore *get() const { return m_core.get(); }

private:
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

} // namespace KarvoTest

#endif // XDGENVIRONMENT_H
