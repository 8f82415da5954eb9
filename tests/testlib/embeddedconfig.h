#ifndef EMBEDDEDCONFIG_H
#define EMBEDDEDCONFIG_H

#include <QMap>
#include <QString>
#include <QTemporaryDir>

namespace KarvoTest {

// Serves the given text as the installer's embedded configuration,
// ":/metadata/installer-config/config.xml", and the further files under
// their resource paths (":/config/config-internal.ini"), while the object
// lives. Unless the files hold one, the installer's own catalogue,
// ":/metadata/Updates.xml", lists no packages.
class EmbeddedConfig
{
public:
    explicit EmbeddedConfig(const QString &configXml, const QMap<QString, QByteArray> &files = {});
    ~EmbeddedConfig();

    bool isValid() const;
    QString errorString() const;

private:
    QTemporaryDir m_dir;
    QString m_rccPath;
    QString m_error;
    bool m_registered = false;
};

// A config.xml with the name "Product", the version "1.0" and the given
// further elements.
QString installerConfig(const QString &elements = QString());

} // namespace KarvoTest

#endif // EMBEDDEDCONFIG_H
