/*
 * Gives the process one logging object, reached through instance(), that takes Qt messages and
 * writes the listings of the headless commands. The two listing templates reduce components and
 * aliases to rows of strings and pass them to ordinary members, so the output code doesn't depend
 * on the element type. Verbosity belongs to the same object, and the message box code asks it
 * whether output is redirected before it waits for an answer on the console.
 */
#ifndef KARVO_LOGGINGUTILS_H
#define KARVO_LOGGINGUTILS_H

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <algorithm>

namespace ZvUpdater {
// Declarations are enough here because both types appear only inside reference parameters; a
// caller that builds a list of LocalPackage needs its full definition.
class Update;
struct LocalPackage;
} // namespace ZvUpdater

namespace Karvo {

// The process-wide message handler: formats every message, prints it on the
// console by severity and verbosity, and collects it for the installation log.
class LoggingHandler
{
    Q_DISABLE_COPY(LoggingHandler)

public:
    enum VerbosityLevel {
        Silent = 0,
        Verbose = 1,
        VeryVerbose = 2
    };

    static LoggingHandler &instance();

    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QString trimAndPrepend(QtMsgType type, const QString &message) const;

    bool outputRedirected() const;

    bool isVerbose() const;
    VerbosityLevel verboseLevel() const;
    void setVerbose(bool verbose);

    // Listings of the headless commands, written to standard output. The
    // component and alias listings read any type with the value store of a
    // component (value(key, default)) and the accessors of an alias.
    template <typename Component>
    void printUpdateInformation(const QList<Component *> &components) const;
    void printLocalPackageInformation(const QList<ZvUpdater::LocalPackage> &packages) const;
    void printPackageInformation(const QList<ZvUpdater::Update *> &updates,
        const QMap<QString, ZvUpdater::LocalPackage> &installedPackages) const;
    template <typename ComponentAlias>
    void printAliasInformation(const QList<ComponentAlias *> &aliases);

private:
    // One row of the update listing. The template fills it by position, so a reordered field would
    // silently receive another field's text.
    struct UpdateListing
    {
        QString name;
        QString version;
        QString size;
        QString id;
    };

    struct AliasListing
    {
        QString name;
        QString displayName;
        QString description;
        QString version;
        QString virtualValue;
        QString requiredComponents;
        QString requiredAliases;
        QString optionalComponents;
        QString optionalAliases;
    };

    void writeUpdateListings(const QList<UpdateListing> &updates) const;
    void writeAliasListings(const QList<AliasListing> &aliases) const;

    LoggingHandler();
    ~LoggingHandler() = default;

    VerbosityLevel m_verbLevel = Silent;
    // Fixed at construction, so a later change of the output goes unnoticed.
    const bool m_outputRedirected;
    QMutex m_mutex;
};

// Only the postfix form exists and it returns nothing: level++ works as a statement, but not
// inside an expression.
void operator++(LoggingHandler::VerbosityLevel &level, int);
void operator--(LoggingHandler::VerbosityLevel &level, int);

template <typename Component>
void LoggingHandler::printUpdateInformation(const QList<Component *> &components) const
{
    QList<UpdateListing> updates;
    updates.reserve(components.size());
    for (const Component *component : components) {
        // The display name goes to name, while the component's Name goes to id, the last field.
        updates.append({ component->value(QStringLiteral("DisplayName"), QString()),
            component->value(QStringLiteral("Version"), QString()),
            component->value(QStringLiteral("UncompressedSize"), QString()),
            component->value(QStringLiteral("Name"), QString()) });
    }
    writeUpdateListings(updates);
}

template <typename ComponentAlias>
void LoggingHandler::printAliasInformation(const QList<ComponentAlias *> &aliases)
{
    QList<AliasListing> listings;
    listings.reserve(aliases.size());
    for (const ComponentAlias *alias : aliases) {
        listings.append({ alias->name(), alias->displayName(), alias->description(),
            alias->version(), alias->value(QStringLiteral("Virtual"), QString()),
            alias->value(QStringLiteral("RequiredComponents"), QString()),
            alias->value(QStringLiteral("RequiredAliases"), QString()),
            alias->value(QStringLiteral("OptionalComponents"), QString()),
            alias->value(QStringLiteral("OptionalAliases"), QString()) });
    }
    // Sorting the rows leaves the caller's list in its own order. The comparison is by character
    // code, so "Zeta" comes before "alpha", and equal names come in no fixed order.
    std::sort(listings.begin(), listings.end(),
        [](const AliasListing &lhs, const AliasListing &rhs) { return lhs.name < rhs.name; });
    writeAliasListings(listings);
}

} // namespace Karvo

#endif // KARVO_LOGGINGUTILS_H
