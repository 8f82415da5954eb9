#ifndef CONFIGFIXTURE_H
#define CONFIGFIXTURE_H

#include "embeddedconfig.h"

#include <common/errors.h>
#include <config/settings.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A config.xml with a name and a version, then the given elements.
inline QString configText(const QString &body)
{
    return KarvoTest::installerConfig(body);
}

inline bool writeTextFile(const QString &path, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Reads configText(body) from a file in dir; throws what the reader throws.
inline Karvo::Settings readConfig(const QTemporaryDir &dir, const QString &body,
                                  const QString &prefix = QStringLiteral("/cfg"),
                                  Karvo::Settings::ParseMode mode = Karvo::Settings::StrictParsing)
{
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    if (!writeTextFile(path, configText(body)))
        throw Karvo::Error(QStringLiteral("cannot write ") + path);
    return Karvo::Settings::fromFileAndPrefix(path, prefix, mode);
}

#endif // CONFIGFIXTURE_H
