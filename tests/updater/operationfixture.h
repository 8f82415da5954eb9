#ifndef OPERATIONFIXTURE_H
#define OPERATIONFIXTURE_H

#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QDir>
#include <QRegularExpression>

#include <memory>

namespace KarvoTest {

// The operation as a later run rebuilds it from its saved form.
inline std::unique_ptr<ZvUpdater::UpdateOperation> rebuilt(const ZvUpdater::UpdateOperation &operation,
                                                           Karvo::PackageManagerCore *core = nullptr)
{
    std::unique_ptr<ZvUpdater::UpdateOperation> result(
        ZvUpdater::UpdateOperationFactory::instance().create(operation.name(), core));
    if (result && !result->fromXml(operation.toXml().toString(1)))
        result.reset();
    return result;
}

// The backup files beside path: its name, a dot and six characters.
inline QStringList backupsOf(const QString &path)
{
    const QFileInfo info(path);
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(info.fileName())
                                     + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QStringList entries = info.dir().entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    return entries.filter(pattern);
}

} // namespace KarvoTest

#endif // OPERATIONFIXTURE_H
