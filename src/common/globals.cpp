/*
 * Holds free helpers for text, console input, hashing, processes and logging categories. They work
 * alone but for a few pairs: htmlToString turns to plainTextWithoutFonts when there is no GUI
 * application, both variable replacers run through replaceDelimited, and the path form of
 * calculateHash opens the file and hands it to the device form. askForCredentials reads two words
 * from the console and holds an EchoOffGuard during the second, which changes the terminal and the
 * signal handlers of the whole process for that time. The function-local static expressions and
 * categories are built on first use and then shared.
 */
#include "globals.h"

#include "consolereadscope.h"
#include "errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextDocument>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace Karvo {

static const QStringList scReservedCharsInComponentName = {
    QStringLiteral(":"), QStringLiteral("-")
};

const QStringList scMetaElements = {
    QStringLiteral("Script"),
    QStringLiteral("Licenses"),
    QStringLiteral("UserInterfaces"),
    QStringLiteral("Translations")
};

const QLoggingCategory &lcInstallerInstallLog()
{
    // Being local to the function, the category is built when first asked for, so static
    // initialisers elsewhere can log through it too. The other category functions work the same
    // way.
    static const QLoggingCategory category("qvr.installer.installlog", QtDebugMsg);
    return category;
}

const QLoggingCategory &lcServer()
{
    static const QLoggingCategory category("qvr.server", QtDebugMsg);
    return category;
}

const QLoggingCategory &lcProgressIndicator()
{
    static const QLoggingCategory category("qvr.progress.indicator", QtDebugMsg);
    return category;
}

const QLoggingCategory &lcDeveloperBuild()
{
    static const QLoggingCategory category("qvr.developer.build", QtDebugMsg);
    return category;
}

QStringList loggingCategories()
{
    // The names are spelled out again here, so renaming a category means changing both its
    // function and this list.
    static const QStringList categories = {
        QLatin1String("qvr.installer.installlog"),
        QLatin1String("qvr.server"),
        QLatin1String("qvr.developer.build"),
        QLatin1String("js")
    };
    return categories;
}

QRegularExpression commaRegExp()
{
    // The longer alternative stands first and takes the space along with the comma: "a, b" splits
    // into "a" and "b", not "a" and " b".
    static const QRegularExpression separator(QStringLiteral("(, |,)"));
    return separator;
}

bool isTrueText(const QString &text)
{
    return text.toLower() == QLatin1String("true");
}

bool isFalseText(const QString &text)
{
    return text.toLower() == QLatin1String("false");
}

QString withoutFullStop(const QString &text)
{
    // "Done." becomes "Done", while "Wait..." ends in two full stops and stays whole.
    if (text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1String("..")))
        return text.chopped(1);
    return text;
}

// Every URL in the text is parsed as such; when it carries user info, the
// text from after "//" up to the "@" that ends the user info is replaced. A
// URL that does not parse keeps nothing before its last "@", since a
// password with an unescaped "/" or "@" breaks the parse.
QString maskUserInfo(const QString &text, const QString &replacement)
{
    static const QRegularExpression urlStart(
        QStringLiteral("(?<![A-Za-z0-9+.-])[A-Za-z][A-Za-z0-9+.-]*://"));
    static const QRegularExpression urlEnd(QStringLiteral("[\\s\"<>]"));
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));

    QString masked;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = urlStart.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // This match lies inside user info that was already replaced, so handling it would copy
        // text from before last a second time.
        if (match.capturedStart() < last)
            continue;
        const qsizetype afterSlashes = match.capturedEnd();
        qsizetype end = text.indexOf(urlEnd, afterSlashes);
        if (end < 0)
            end = text.size();
        const QStringView url = QStringView(text).mid(match.capturedStart(), end - match.capturedStart());
        const QUrl parsed(url.toString(), QUrl::TolerantMode);

        qsizetype searchEnd = end;
        if (parsed.isValid()) {
            if (parsed.userInfo().isEmpty())
                continue;
            const qsizetype authority = text.indexOf(authorityEnd, afterSlashes);
            if (authority >= 0 && authority < end)
                searchEnd = authority;
        }
        const qsizetype at = QStringView(text).mid(afterSlashes, searchEnd - afterSlashes)
            .lastIndexOf(QLatin1Char('@'));
        if (at < 0)
            continue;
        masked += QStringView(text).mid(last, afterSlashes - last);
        masked += replacement;
        // Copying resumes behind the "@". A URL skipped by one of the continues above is not lost,
        // since last stays put and the next copy takes it along.
        last = afterSlashes + at + 1;
    }
    masked += QStringView(text).mid(last);
    return masked;
}

// Plain text of an HTML fragment without a text document: a document loads
// fonts, which needs a GUI application object.
static QString plainTextWithoutFonts(const QString &html)
{
    // The back reference makes an element end at the closing tag of its own name, so a style
    // element inside a head does not end the head early.
    static const QRegularExpression hidden(
        QStringLiteral("<!--.*?-->|<(head|style|script)\\b[^>]*>.*?</\\1\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression space(QStringLiteral("\\s+"));
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression block(
        QStringLiteral("</?(p|div|h[1-6]|ul|ol|li|dl|dt|dd|table|tr|td|th|pre|blockquote|hr)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    static const QHash<QString, QString> namedEntities = {
        { QStringLiteral("amp"), QStringLiteral("&") },
        { QStringLiteral("lt"), QStringLiteral("<") },
        { QStringLiteral("gt"), QStringLiteral(">") },
        { QStringLiteral("quot"), QStringLiteral("\"") },
        { QStringLiteral("apos"), QStringLiteral("'") },
        { QStringLiteral("nbsp"), QStringLiteral(" ") }
    };
    // Marks the borders of blocks apart from the newlines that br tags leave, so the split below
    // can tell the two.
    const QChar paragraph(QChar::ParagraphSeparator);

    QString text = html;
    // The order of these steps counts. Hidden elements go while their tags can still be found, and
    // white space is folded before br tags become newlines, which would otherwise be folded as
    // well. Entities are decoded only after the tags are gone, so "&lt;b&gt;" ends as the visible
    // text "<b>" instead of being removed as a tag.
    text.remove(hidden);
    text.replace(space, QStringLiteral(" "));
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(block, QString(paragraph));
    text.remove(tag);

    QString decoded;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        QString replacement = match.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            // Both "&#65;" and "&#x41;" give "A": the first parses "65" in base 10, the second
            // skips "#x" and parses "41" in base 16.
            const bool hex = name.size() > 1 && name.at(1).toLower() == QLatin1Char('x');
            bool ok = false;
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            // Zero, a number past the last Unicode code point and one too large for uint all leave
            // the entity as it was written.
            if (ok && code > 0 && code <= 0x10ffff)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            // The lookup is case-sensitive, and an unknown name keeps its entity text.
            replacement = namedEntities.value(name, replacement);
        }
        decoded += QStringView(text).mid(last, match.capturedStart() - last);
        decoded += replacement;
        last = match.capturedEnd();
    }
    decoded += QStringView(text).mid(last);

    // Adjacent block tags leave empty parts, which are dropped: "<p>a</p><p>b</p>" gives "a" and
    // "b" on two lines with no blank line between.
    QStringList blocks;
    for (const QString &part : decoded.split(paragraph)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            blocks.append(trimmed);
    }
    return blocks.join(QLatin1Char('\n'));
}

QString htmlToString(const QString &html)
{
    // Without any application object the instance is null and so is the cast, which leads to the
    // same fallback.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return plainTextWithoutFonts(html);

    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// An enum the meta object does not know and a value without a key both give an empty string.
QString enumToString(const QMetaObject &metaObject, const char *enumName, int value)
{
    const int index = metaObject.indexOfEnumerator(enumName);
    if (index < 0)
        return QString();
    const char *key = metaObject.enumerator(index).valueToKey(value);
    return key ? QString::fromLatin1(key) : QString();
}

namespace {

// Switches the echo of the terminal on standard input off while it lives.
// A signal left to its default action ends the process meanwhile and turns
// the echo back on first; one that the run handles ends the read instead.
class EchoOffGuard
{
public:
    EchoOffGuard()
    {
        // s_saved has to be filled before a handler is installed, because restoreAndRaise writes
        // it to the terminal. When standard input is no terminal this call fails and the guard
        // changes nothing.
        if (tcgetattr(STDIN_FILENO, &s_saved) != 0)
            return;
        struct sigaction restoring = {};
        restoring.sa_handler = restoreAndRaise;
        sigemptyset(&restoring.sa_mask);
        for (size_t i = 0; i < std::size(s_signals); ++i) {
            sigaction(s_signals[i], nullptr, &m_previous[i]);
            // With SA_SIGINFO set the handler is kept in another member, so sa_handler means
            // something only without that flag. Ignored signals keep their disposition as well.
            const bool byDefault = !(m_previous[i].sa_flags & SA_SIGINFO) && m_previous[i].sa_handler == SIG_DFL;
            m_replaced[i] = byDefault && sigaction(s_signals[i], &restoring, nullptr) == 0;
        }

        // The echo goes off only after the handlers are in place; the other way round a signal in
        // between could end the process with the echo still off.
        termios silent = s_saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        m_active = tcsetattr(STDIN_FILENO, TCSANOW, &silent) == 0;
        // The destructor does nothing for an inactive guard, so the handlers have to be put back
        // here.
        if (!m_active)
            restoreSignalHandlers();
    }

    ~EchoOffGuard()
    {
        if (!m_active)
            return;
        // The terminal comes first, so a signal arriving between the two steps still meets the
        // handler that restores the echo.
        tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
        restoreSignalHandlers();
    }

private:
    Q_DISABLE_COPY(EchoOffGuard)

    void restoreSignalHandlers()
    {
        for (size_t i = 0; i < std::size(s_signals); ++i) {
            if (m_replaced[i])
                sigaction(s_signals[i], &m_previous[i], nullptr);
        }
    }

    // Runs as a signal handler, so it may call only async-signal-safe functions, as these three
    // are. The raised signal stays blocked until the handler returns; then the default action ends
    // the process by that same signal, which is what its parent sees.
    static void restoreAndRaise(int signalNumber)
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }

    static constexpr int s_signals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
    // Static because a signal handler is given no object. Only one guard may live at a time: a
    // second one would save the silent state over the original.
    static inline termios s_saved = {};
    struct sigaction m_previous[std::size(s_signals)] = {};
    bool m_replaced[std::size(s_signals)] = {};
    bool m_active = false;
};

} // namespace

// A positive decimal int from the environment variable, else the default.
int sizeFromEnvironment(const char *name, int defaultValue)
{
    const QByteArray value = qgetenv(name);
    bool ok = false;
    // An unset or empty variable leaves ok false. Text that is no number, a value outside int,
    // zero and negative numbers lead to the default too.
    const int size = value.isEmpty() ? 0 : QString::fromLocal8Bit(value).toInt(&ok, 10);
    return ok && size >= 1 ? size : defaultValue;
}

qint64 sizeWithMargin(qint64 announced, qint64 fixedMargin)
{
    // For an announced size of 1000 and a fixed margin of 50 the margin is 50 + 10 = 60 and the
    // result 1060. The comparison subtracts the margin from the maximum, because adding it to the
    // size first could overflow.
    const qint64 margin = fixedMargin + announced / 100;
    return announced > std::numeric_limits<qint64>::max() - margin
        ? std::numeric_limits<qint64>::max() : announced + margin;
}

// A signal during either prompt answers both with nothing; a canceled run
// shows neither.
void askForCredentials(QString *user, QString *password, const QString &userPrompt,
    const QString &passwordPrompt)
{
    ConsoleReadScope reading;
    std::string userWord;
    std::string passwordWord;
    const bool asked = !ConsoleReadScope::questionsCanceled();
    if (asked)
        std::cout << userPrompt << std::flush;
    bool interrupted = reading.readWord(&userWord) == ConsoleReadScope::Interrupted;
    if (!interrupted) {
        std::cout << passwordPrompt << std::flush;
        // Lives for this block only, so the echo is back before anything more is printed, also
        // when the read is interrupted.
        const EchoOffGuard echoOff;
        const ConsoleReadScope::Result result = reading.readWord(&passwordWord);
        interrupted = result == ConsoleReadScope::Interrupted
            || (result == ConsoleReadScope::Read && reading.skipLine() == ConsoleReadScope::Interrupted);
    }
    // The Enter typed after the password was not echoed, so the line is ended here.
    if (asked)
        std::cout << std::endl;
    if (interrupted) {
        userWord.clear();
        passwordWord.clear();
    }

    *user = QString::fromStdString(userWord);
    *password = QString::fromStdString(passwordWord);
}

// Stops at the first name with a reserved character and reports that one alone; errorMessage is
// left untouched when the result is false.
bool containsReservedCharacters(QString *errorMessage, const QStringList &names)
{
    for (const QString &name : names) {
        for (const QString &reserved : scReservedCharsInComponentName) {
            if (!name.contains(reserved))
                continue;
            *errorMessage = QStringLiteral("Error: The package directory '%1' contains reserved "
                "character '%2'. The character is reserved for separating the version number "
                "from the identifier. ").arg(name, reserved);
            return true;
        }
    }
    return false;
}

void uiDetachedWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Events are handled at least once, even for a wait of 0 ms. processEvents returns as soon as
    // nothing is pending, so the short sleep keeps the loop from spinning, at the price of ending
    // a little late.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(10);
    } while (timer.elapsed() < ms);
}

bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    return QProcess::startDetached(program, arguments, workingDirectory, pid);
}

void startInOwnSession(QProcess *process)
{
    // The modifier runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed. It has to be set before the process is started to take effect.
    process->setChildProcessModifier([] { ::setsid(); });
}

QStringList localeCandidates(const QString &locale)
{
    // From most to least specific: "zh-Hant-TW" gives "zh-Hant-TW", "zh-Hant" and "zh". A dash at
    // position 0 ends the loop, so cutting never adds an empty name.
    QStringList candidates = { locale };
    QString name = locale;
    for (qsizetype dash = name.lastIndexOf(QLatin1Char('-')); dash > 0;
         dash = name.lastIndexOf(QLatin1Char('-'))) {
        name.truncate(dash);
        candidates.append(name);
    }
    return candidates;
}

QStringList checkMutualOptions(const QCommandLineParser &parser, const QStringList &options)
{
    QStringList given;
    for (const QString &option : options) {
        if (parser.isSet(option))
            given.append(option);
    }
    // A single given option is no conflict, so a non-empty result always names at least two
    // options that exclude each other.
    return given.size() > 1 ? given : QStringList();
}

std::ostream &operator<<(std::ostream &stream, const QString &text)
{
    return stream << text.toLocal8Bit().constData();
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm,
    const std::atomic_bool *canceled)
{
    QCryptographicHash hash(algorithm);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        // Asked before each block, so a cancel takes effect after at most one more read of 1 MiB.
        // A finished hash is never empty, which lets callers tell the two apart.
        if (canceled && *canceled)
            return QByteArray();
        const qint64 count = device->read(buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0) {
            // Only a file device with a name can be named in the message; other devices get the
            // general text.
            const auto *file = qobject_cast<const QFileDevice *>(device);
            if (file && !file->fileName().isEmpty()) {
                throw Error(QCoreApplication::translate("Karvo",
                    "Cannot read \"%1\" to calculate its hash: %2")
                        .arg(QDir::toNativeSeparators(file->fileName()), device->errorString()));
            }
            throw Error(QCoreApplication::translate("Karvo",
                "Cannot read data to calculate its hash: %1").arg(device->errorString()));
        }
        hash.addData(QByteArrayView(buffer.constData(), count));
    }
    return hash.result();
}

QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, while a read error later on throws Error
    // from the device form. Callers have to expect both.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return calculateHash(&file, algorithm);
}

bool matchesChecksum(const QByteArray &companion, const QByteArray &sha1)
{
    return companion == sha1.toHex();
}

// Replaces every name between two delimiters by its value; a name without a
// value vanishes together with its delimiters.
template <typename Lookup>
static QString replaceDelimited(const QString &str, QChar delimiter, Lookup lookup)
{
    QString result;
    qsizetype position = 0;
    for (;;) {
        // With "X" as the value of b, "a@b@c@d" becomes "aXc@d": the first pair encloses b, and
        // the last delimiter has no partner, so it stays with the rest. Scanning goes on behind
        // the pair, so delimiters inside an inserted value are not expanded again.
        const qsizetype start = str.indexOf(delimiter, position);
        if (start < 0)
            break;
        const qsizetype end = str.indexOf(delimiter, start + 1);
        if (end < 0)
            break;
        result += QStringView(str).mid(position, start - position);
        result += lookup(str.mid(start + 1, end - start - 1));
        position = end + 1;
    }
    result += QStringView(str).mid(position);
    return result;
}

QString replaceVariables(const QHash<QString, QString> &vars, const QString &str)
{
    return replaceDelimited(str, QLatin1Char('@'), [&vars](const QString &name) {
        return vars.value(name);
    });
}

QString replaceWindowsEnvironmentVariables(const QString &str)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    return replaceDelimited(str, QLatin1Char('%'), [&environment](const QString &name) {
        return environment.value(name);
    });
}

QStringList parseCommandLineArgs(int argc, char **argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    // argv[0] is kept, so the arguments proper start at index 1.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool canCreateSymbolicLinks()
{
    // Creating a symbolic link takes no special privilege on Unix, so nothing is probed.
    return true;
}

} // namespace Karvo
