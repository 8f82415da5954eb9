#include "embeddedconfig.h"
#include "fixturefiles.h"

#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>

namespace KarvoTest {

EmbeddedConfig::EmbeddedConfig(const QString &configXml)
{
    const QString config = m_dir.filePath(QStringLiteral("config.xml"));
    const QString qrc = m_dir.filePath(QStringLiteral("config.qrc"));
    m_rccPath = m_dir.filePath(QStringLiteral("config.rcc"));
    if (!m_dir.isValid() || !writeFile(config, configXml.toUtf8())
            || !writeFile(qrc, QStringLiteral("<RCC><qresource prefix=\"/metadata/installer-config\">"
                                              "<file alias=\"config.xml\">%1</file></qresource></RCC>\n").arg(config).toUtf8())) {
        m_error = QStringLiteral("cannot write the configuration resource files");
        return;
    }

    QProcess rcc;
    rcc.start(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc"),
              { QStringLiteral("--binary"), QStringLiteral("--output"), m_rccPath, qrc });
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
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Installer>\n<Name>Product</Name>\n<Version>1.0</Version>\n")
        + elements + QStringLiteral("</Installer>\n");
}

} // namespace KarvoTest
