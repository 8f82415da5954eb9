/*
 * Turns Qt log messages into time-stamped lines and prints package listings to standard output. A
 * message enters through messageHandler, which drops some, shows progress on a line that
 * overwrites itself, and passes the others to the VerboseWriter, if there is one, and to the
 * console as type and verbosity allow. The listing functions bypass that path: they build their
 * whole text first and print it without time stamps. The verbosity level steers both sides: Silent
 * keeps debug lines off the console, and VeryVerbose adds details to the package and alias
 * listings.
 */
#include "loggingutils.h"

#include "globals.h"
#include "verbosewriter.h"

#include <updater/localpackage.h>
#include <updater/update.h>

#include <QElapsedTimer>
#include <QXmlStreamWriter>

#include <cstring>
#include <iostream>

#include <unistd.h>

namespace Karvo {

// Milliseconds since the first message that got a time stamp.
static QElapsedTimer sElapsedTimer;

namespace {

inline QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

inline QString dateText(const QDate &date)
{
    // An invalid date gives an empty attribute value rather than a missing attribute.
    return date.isValid() ? date.toString() : QString();
}

// One XML listing: the declaration and a root element holding one empty
// element per item, written to standard output in one go.
class XmlListing
{
public:
    explicit XmlListing(const QString &root)
        : m_writer(&m_text)
    {
        m_writer.setAutoFormatting(true);
        m_writer.writeStartDocument();
        m_writer.writeStartElement(root);
    }

    // The reference is good only while the listing lives. Elements written through it land inside
    // the root that the constructor opened.
    QXmlStreamWriter &writer()
    {
        return m_writer;
    }

    void print()
    {
        // Closes the root element too, so print comes last and once; nothing may be written to the
        // listing afterwards.
        m_writer.writeEndDocument();
        std::cout << m_text;
    }

private:
    // Declared before m_writer, which keeps its address: members are built in this order and
    // destroyed in reverse, so the text outlives the writer.
    QString m_text;
    QXmlStreamWriter m_writer;
};

} // namespace

// Stops at VeryVerbose, so raising the level repeatedly cannot leave the enum's range. Although
// postfix in form, it returns nothing and cannot be used for the old value.
void operator++(LoggingHandler::VerbosityLevel &level, int)
{
    if (level < LoggingHandler::VeryVerbose)
        level = LoggingHandler::VerbosityLevel(level + 1);
}

void operator--(LoggingHandler::VerbosityLevel &level, int)
{
    // The counterpart of the increment: at Silent the level stays where it is.
    if (level > LoggingHandler::Silent)
        level = LoggingHandler::VerbosityLevel(level - 1);
}

// Whether standard output is a terminal is found out once, when the handler is built; a later
// redirection goes unnoticed.
LoggingHandler::LoggingHandler()
    : m_outputRedirected(!isatty(STDOUT_FILENO))
{
}

LoggingHandler &LoggingHandler::instance()
{
    // Built on the first call, which C++ makes safe for threads that arrive together.
    static LoggingHandler handler;
    return handler;
}

// Nothing called here may log: the mutex is not recursive.
void LoggingHandler::messageHandler(QtMsgType type, const QMessageLogContext &context,
    const QString &message)
{
    // Held for the whole message, so the timer start, the writer and the console see one message
    // at a time and lines of several threads do not mix.
    const QMutexLocker locker(&m_mutex);

    // Such a message is dropped entirely: it reaches neither the console nor the VerboseWriter.
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;

    // The category arrives as plain text that may be null, so it is tested first and then compared
    // by content, not by address.
    if (context.category
        && std::strcmp(context.category, lcProgressIndicator().categoryName()) == 0) {
        // The carriage return moves the cursor to the line's start without a new line, so the next
        // message overwrites this one. In a redirected output these would pile up, so there they
        // are dropped; the VerboseWriter gets them in neither case.
        if (!m_outputRedirected)
            std::cout << message.toUtf8().constData() << '\r' << std::flush;
        return;
    }

    if (!sElapsedTimer.isValid())
        sElapsedTimer.start();
    QString line = QLatin1Char('[') + QString::number(sElapsedTimer.elapsed())
        + QLatin1String("] ") + trimAndPrepend(type, message);

    // The file is null when the build leaves source positions out of log messages; the suffix is
    // then omitted.
    if (type != QtDebugMsg && context.file) {
        line += QStringLiteral(" (%1:%2, %3)").arg(QString::fromLatin1(context.file))
            .arg(context.line).arg(QString::fromLatin1(context.function));
    }

    // The writer gets debug lines even while Silent hides them from the console, so its record can
    // hold more than the user saw.
    if (VerboseWriter *writer = VerboseWriter::instance())
        writer->appendLine(line);

    // Only debug messages depend on the verbosity; info, warning and worse are printed at every
    // level.
    if (type != QtDebugMsg || m_verbLevel != Silent)
        std::cout << line << std::endl;

    if (type == QtFatalMsg) {
        // A null handler puts Qt's own in place, so the fatal message gets Qt's default treatment
        // instead of coming back to the installed one. Should the call return, the former handler
        // is put back.
        const QtMessageHandler installed = qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        qInstallMessageHandler(installed);
    }
}

QString LoggingHandler::trimAndPrepend(QtMsgType type, const QString &message) const
{
    QString text = message;
    // The space has to go first: in a message such as "\"Done\" " the closing quote is not at the
    // end until then, and the quotes would stay. The result is Done without quotes.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        text.chop(1);
        text.remove(0, 1);
    }

    switch (type) {
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + text;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + text;
    case QtWarningMsg:
        return QLatin1String("Warning: ") + text;
    // Debug and info texts go out without a prefix.
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return text;
}

bool LoggingHandler::outputRedirected() const
{
    return m_outputRedirected;
}

bool LoggingHandler::isVerbose() const
{
    return m_verbLevel != Silent;
}

LoggingHandler::VerbosityLevel LoggingHandler::verboseLevel() const
{
    return m_verbLevel;
}

void LoggingHandler::setVerbose(bool verbose)
{
    // Each call moves the level by one step instead of setting it, so repeated calls add up until
    // the operators stop at either end.
    if (verbose)
        m_verbLevel++;
    else
        m_verbLevel--;
}

void LoggingHandler::writeUpdateListings(const QList<UpdateListing> &updates) const
{
    XmlListing listing(QStringLiteral("updates"));
    QXmlStreamWriter &writer = listing.writer();
    for (const UpdateListing &update : updates) {
        // Attributes go to the element written last, so all of them must follow here before the
        // next element is begun.
        writer.writeEmptyElement(QStringLiteral("update"));
        writer.writeAttribute(QStringLiteral("name"), update.name);
        writer.writeAttribute(QStringLiteral("version"), update.version);
        writer.writeAttribute(QStringLiteral("size"), update.size);
        writer.writeAttribute(QStringLiteral("id"), update.id);
    }
    listing.print();
}

void LoggingHandler::printLocalPackageInformation(
    const QList<ZvUpdater::LocalPackage> &packages) const
{
    XmlListing listing(QStringLiteral("localpackages"));
    QXmlStreamWriter &writer = listing.writer();
    for (const ZvUpdater::LocalPackage &package : packages) {
        writer.writeEmptyElement(QStringLiteral("package"));
        writer.writeAttribute(QStringLiteral("name"), package.name);
        writer.writeAttribute(QStringLiteral("displayname"), package.title);
        writer.writeAttribute(QStringLiteral("version"), package.version);
        // Below VeryVerbose a package keeps just the three attributes above.
        if (m_verbLevel != VeryVerbose)
            continue;

        writer.writeAttribute(QStringLiteral("description"), package.description);
        writer.writeAttribute(QStringLiteral("sortingPriority"),
            QString::number(package.sortingPriority));
        // The pair holds the name first and the flag for moving the children second; they become
        // two attributes.
        writer.writeAttribute(QStringLiteral("treeName"), package.treeName.first);
        writer.writeAttribute(QStringLiteral("moveChildren"), boolText(package.treeName.second));
        // The names are joined by commas without spaces, and an empty list gives an empty value.
        writer.writeAttribute(QStringLiteral("dependencies"),
            package.dependencies.join(QLatin1Char(',')));
        writer.writeAttribute(QStringLiteral("autoDependencies"),
            package.autoDependencies.join(QLatin1Char(',')));
        writer.writeAttribute(QStringLiteral("virtual"), boolText(package.virtualPackage));
        writer.writeAttribute(QStringLiteral("forcedInstallation"),
            boolText(package.forcedInstallation));
        writer.writeAttribute(QStringLiteral("checkable"), boolText(package.checkable));
        writer.writeAttribute(QStringLiteral("uncompressedSize"),
            QString::number(package.uncompressedSize));
        writer.writeAttribute(QStringLiteral("installDate"), dateText(package.installDate));
        writer.writeAttribute(QStringLiteral("lastUpdateDate"), dateText(package.lastUpdateDate));
    }
    listing.print();
}

void LoggingHandler::printPackageInformation(const QList<ZvUpdater::Update *> &updates,
    const QMap<QString, ZvUpdater::LocalPackage> &installedPackages) const
{
    // Attribute names and the catalogue values they print, past the first ones.
    static const QList<QPair<QString, QString>> detailAttributes = {
        { QStringLiteral("dependencies"), QStringLiteral("Dependencies") },
        { QStringLiteral("autoDependencies"), QStringLiteral("AutoDependOn") },
        { QStringLiteral("virtual"), QStringLiteral("Virtual") },
        { QStringLiteral("forcedInstallation"), QStringLiteral("ForcedInstallation") },
        { QStringLiteral("checkable"), QStringLiteral("Checkable") },
        { QStringLiteral("default"), QStringLiteral("Default") },
        { QStringLiteral("essential"), QStringLiteral("Essential") },
        { QStringLiteral("forcedUpdate"), QStringLiteral("ForcedUpdate") },
        { QStringLiteral("compressedsize"), QStringLiteral("CompressedSize") },
        { QStringLiteral("uncompressedsize"), QStringLiteral("UncompressedSize") },
        { QStringLiteral("releaseDate"), QStringLiteral("ReleaseDate") },
        { QStringLiteral("downloadableArchives"), QStringLiteral("DownloadableArchives") },
        { QStringLiteral("licenses"), QStringLiteral("Licenses") },
        { QStringLiteral("script"), QStringLiteral("script") },
        { QStringLiteral("sortingPriority"), QStringLiteral("SortingPriority") },
        { QStringLiteral("replaces"), QStringLiteral("Replaces") },
        { QStringLiteral("requiresAdminRights"), QStringLiteral("RequiresAdminRights") }
    };

    XmlListing listing(QStringLiteral("availablepackages"));
    QXmlStreamWriter &writer = listing.writer();
    for (const ZvUpdater::Update *update : updates) {
        const QString name = update->data(QStringLiteral("Name"), QString()).toString();
        writer.writeEmptyElement(QStringLiteral("package"));
        writer.writeAttribute(QStringLiteral("name"), name);
        writer.writeAttribute(QStringLiteral("displayname"),
            update->data(QStringLiteral("DisplayName"), QString()).toString());
        writer.writeAttribute(QStringLiteral("version"),
            update->data(QStringLiteral("Version"), QString()).toString());
        // The attribute is written only for a name found among the installed packages, so its
        // absence says that no installed version is known. The installed map is searched by the
        // catalogue's name and not changed.
        const auto installed = installedPackages.constFind(name);
        if (installed != installedPackages.constEnd())
            writer.writeAttribute(QStringLiteral("installedVersion"), installed->version);
        if (m_verbLevel != VeryVerbose)
            continue;

        // When the value is missing or holds another type this gives an empty name and false, so
        // both attributes below are still written.
        const auto treeName = update->data(QStringLiteral("TreeName"))
            .value<QPair<QString, bool>>();
        writer.writeAttribute(QStringLiteral("description"),
            update->data(QStringLiteral("Description"), QString()).toString());
        writer.writeAttribute(QStringLiteral("treeName"), treeName.first);
        writer.writeAttribute(QStringLiteral("moveChildren"), boolText(treeName.second));
        // The table's order is the order of the output. A value the catalogue lacks falls back to
        // an empty string, so at this level every package carries the full set of detail
        // attributes.
        for (const auto &attribute : detailAttributes) {
            writer.writeAttribute(attribute.first,
                update->data(attribute.second, QString()).toString());
        }
    }
    listing.print();
}

void LoggingHandler::writeAliasListings(const QList<AliasListing> &aliases) const
{
    static const QString separator = QString(40, QLatin1Char('=')) + QLatin1Char('\n');

    QString text = QStringLiteral("\n");
    for (const AliasListing &alias : aliases) {
        // The loop variable refers to the list's own element, so comparing addresses finds the
        // first entry even if a later one has equal contents. The separator thus stands only
        // between entries; an empty list prints a single newline.
        if (&alias != &aliases.constFirst())
            text += separator;
        text += QLatin1String("Name: ") + alias.name + QLatin1Char('\n');
        text += QLatin1String("Display name: ") + alias.displayName + QLatin1Char('\n');
        text += QLatin1String("Description: ") + alias.description + QLatin1Char('\n');
        text += QLatin1String("Version: ") + alias.version + QLatin1Char('\n');
        if (m_verbLevel == VeryVerbose)
            text += QLatin1String("Virtual: ") + alias.virtualValue + QLatin1Char('\n');
        text += QLatin1String("Components: ") + alias.requiredComponents + QLatin1Char('\n');
        text += QLatin1String("Required aliases: ") + alias.requiredAliases + QLatin1Char('\n');
        text += QLatin1String("Optional components: ") + alias.optionalComponents
            + QLatin1Char('\n');
        text += QLatin1String("Optional aliases: ") + alias.optionalAliases + QLatin1Char('\n');
    }
    // Goes through the QString operator declared in globals.h, which encodes the text in the local
    // 8-bit encoding.
    std::cout << text;
}

} // namespace Karvo
