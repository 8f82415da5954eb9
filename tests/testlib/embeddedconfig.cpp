/*
 * Makes a configuration and further files readable under ":/" in the running test, as if they were
 * built in. The constructor writes each content to a file, lists the files in a .qrc, has rcc
 * compile that and registers the result; the destructor takes it out again. A step that fails ends
 * the constructor with its reason in m_error.
 */
#include "embeddedconfig.h"
#include "fixturefiles.h"

#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>

namespace KarvoTest {

EmbeddedConfig::EmbeddedConfig(const QString &configXml, const QMap<QString, QByteArray> &files)
{
    QMap<QString, QByteArray> resources = files;
    // Replaces an entry of the same path in files, so configXml wins.
    resources.insert(QStringLiteral(":/metadata/installer-config/config.xml"), configXml.toUtf8());
    // A built installer's catalogue of its own packages, here none.
    if (!resources.contains(QStringLiteral(":/metadata/Updates.xml"))) {
        resources.insert(QStringLiteral(":/metadata/Updates.xml"), "<Updates><ApplicationName>{AnyApplication}"
            "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion><Checksum>true</Checksum></Updates>\n");
    }

    QString entries;
    int index = 0;
    for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
        // Numbers serve as file names because the resource paths contain slashes.
        const QString file = m_dir.filePath(QString::number(index++));
        if (!m_dir.isValid() || !writeFile(file, it.value())) {
            m_error = QStringLiteral("cannot write the configuration resource files");
            return;
        }
        // mid(2) cuts off ":/", so ":/metadata/Updates.xml" gets the alias "metadata/Updates.xml",
        // and the prefix "/" restores the full path. Each key must therefore begin with ":/".
        entries += QStringLiteral("<file alias=\"%1\">%2</file>").arg(it.key().mid(2), file);
    }
    const QString qrc = m_dir.filePath(QStringLiteral("config.qrc"));
    m_rccPath = m_dir.filePath(QStringLiteral("config.rcc"));
    if (!writeFile(qrc, QStringLiteral("<RCC><qresource prefix=\"/\">%1</qresource></RCC>\n").arg(entries).toUtf8())) {
        m_error = QStringLiteral("cannot write the configuration resource files");
        return;
    }

    QProcess rcc;
    rcc.start(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc"),
              { QStringLiteral("--binary"), QStringLiteral("--output"), m_rccPath, qrc });
    // A timeout, a crash and a non-zero exit code all count as failure, so no incomplete output
    // gets registered.
    if (!rcc.waitForFinished(60000) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0) {
        m_error = QStringLiteral("rcc failed: ") + rcc.errorString() + QString::fromLocal8Bit(rcc.readAllStandardError());
        return;
    }
    m_registered = QResource::registerResource(m_rccPath);
    if (!m_registered)
        m_error = QStringLiteral("cannot register ") + m_rccPath;
}

EmbeddedConfig::~EmbeddedConfig()
{
    // Unregistering needs the same path that was registered.
    if (m_registered)
        QResource::unregisterResource(m_rccPath);
}

bool EmbeddedConfig::isValid() const
{
    return m_registered;
}

QString EmbeddedConfig::errorString() const
{
    return m_error;
}

QString installerConfig(const QString &elements)
{
    // The elements go in as raw XML inside Installer, so they must be well formed and escaped
    // already.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Installer>\n<Name>Product</Name>\n<Version>1.0</Version>\n")
        + elements + QStringLiteral("</Installer>\n");
}

} // namespace KarvoTest
