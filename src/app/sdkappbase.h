#ifndef SDKAPPBASE_H
#define SDKAPPBASE_H

#include "commandlineparser.h"

#include <core/packagemanagercore.h>
#include <updater/runoncechecker.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace Karvo {
class ResourceCollection;
}

// What every run's application does whatever its toolkit class: finds and
// reads the installer's own data, creates the run's core and applies the
// command line to it. Made after the application object, destroyed before it.
class SDKAppBase
{
    Q_DISABLE_COPY(SDKAppBase)

public:
    SDKAppBase();
    ~SDKAppBase();

    bool init(QString &errorMessage);
    QString controlScript();
    QHash<QString, QString> userArguments();
    static bool isUserArgument(const QString &argument);
    bool localeFound(const QLocale &locale) const;
    QStringList repositories(const QString &list) const;
    QString setMessageBoxAutomaticAnswers(const QStringList &answers);
    QString binaryFile() const;
    QString datFile(const QString &binaryFile) const;
    void dumpResourceTree() const;
    void registerMetaResources(const Karvo::ResourceCollection &collection);

private:
    bool loadTranslator(const QLocale &locale, const QString &fileName) const;
    QLocale loadTranslations(const QLocale &english);
    bool applyOptions(QString &errorMessage);

    QList<QByteArray> metaResourceData;
    RunOnceChecker instanceChecker;

protected:
    Karvo::PackageManagerCore *core = nullptr;
    CommandLineParser parser;
};

#endif // SDKAPPBASE_H
