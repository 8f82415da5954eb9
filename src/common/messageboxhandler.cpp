/*
 * Decides the answer to a question in a fixed order: a canceled run first, then an automatic
 * answer for the identifier, then a box or the console, subject to the default action. The static
 * and the invokable calls all end in showMessageBox, which logs the question with its secrets
 * masked unless the run is canceled. Boxes on screen are kept in m_openBoxes so that
 * cancelOpenBoxes can answer them from outside, and setDefaultAction builds the button order that
 * autoReply searches.
 */
#include "messageboxhandler.h"

#include "consolereadscope.h"
#include "globals.h"
#include "loggingutils.h"

#include <QApplication>
#include <QMetaEnum>
#include <QMutex>
#include <QPushButton>

#include <algorithm>
#include <string>

namespace Karvo {

MessageBoxHandler *MessageBoxHandler::m_instance = nullptr;

// Secrets are learnt on any thread and outlive every handler instance.
static QMutex secretsMutex;

// Returns the shared list itself, so a caller must hold secretsMutex for as long as it reads or
// changes it.
static QStringList &secrets()
{
    static QStringList list;
    return list;
}

static QString buttonName(QMessageBox::StandardButton button)
{
    return enumToString(QMessageBox::staticMetaObject, "StandardButton", button);
}

static QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

MessageBoxHandler::MessageBoxHandler(QObject *parent)
    : QObject(parent)
{
}

// The application object owns the handler; a later call makes a new one.
MessageBoxHandler::~MessageBoxHandler()
{
    // The application object deletes the handler as its child. Without the reset, instance() would
    // go on returning a dangling pointer.
    if (m_instance == this)
        m_instance = nullptr;
}

MessageBoxHandler *MessageBoxHandler::instance()
{
    if (!m_instance)
        m_instance = new MessageBoxHandler(QCoreApplication::instance());
    return m_instance;
}

QWidget *MessageBoxHandler::currentBestSuitParent()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    // An open modal dialog blocks the windows below it, so a new box has to belong to that dialog
    // to be usable.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// Runs from the most accepting to the most rejecting button. AcceptAll takes the first offered one
// and RejectAll reads the list from its end, so a button's position decides the automatic reply.
// All eighteen standard buttons are listed; one left out could never be chosen by autoReply.
QList<QMessageBox::StandardButton> MessageBoxHandler::orderedButtons()
{
    static const QList<QMessageBox::StandardButton> buttons = {
        QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
        QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore,
        QMessageBox::Help, QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open,
        QMessageBox::Cancel, QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard,
        QMessageBox::No, QMessageBox::NoToAll
    };
    return buttons;
}

QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(CriticalBox, parent, identifier, title, text, buttons,
        defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::information(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(InformationBox, parent, identifier, title, text, buttons,
        defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(QuestionBox, parent, identifier, title, text, buttons,
        defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(WarningBox, parent, identifier, title, text, buttons,
        defaultButton);
}

int MessageBoxHandler::critical(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(CriticalBox, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::information(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(InformationBox, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::question(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(QuestionBox, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(WarningBox, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

void MessageBoxHandler::setDefaultAction(DefaultAction action)
{
    if (m_defaultAction == action)
        return;
    m_defaultAction = action;
    // Ask leaves the order empty, so autoReply finds nothing. Any other action starts from the
    // accepting order, and RejectAll reverses it: for Yes and No, AcceptAll gives Yes and
    // RejectAll gives No.
    m_buttonOrder.clear();
    if (action == Ask)
        return;
    m_buttonOrder = orderedButtons();
    if (action == RejectAll)
        std::reverse(m_buttonOrder.begin(), m_buttonOrder.end());
}

void MessageBoxHandler::setAutomaticAnswer(const QString &identifier,
    QMessageBox::StandardButton answer)
{
    // A second answer for the same identifier replaces the first. Whether the question offers that
    // button is checked only when it is asked.
    m_automaticAnswers.insert(identifier, answer);
}

void MessageBoxHandler::addSecret(const QString &secret)
{
    // QString::replace with an empty search text inserts the mask around every character, so an
    // empty secret would ruin each logged question.
    if (secret.isEmpty())
        return;
    const QMutexLocker locker(&secretsMutex);
    if (!secrets().contains(secret))
        secrets().append(secret);
}

QMessageBox::StandardButton MessageBoxHandler::autoReply(QMessageBox::StandardButtons buttons) const
{
    // The first match in m_buttonOrder wins. With RejectAll, a choice of Yes, No and Cancel gives
    // No, because the reversed order reaches No before Cancel; cancelAnswer gives Cancel for the
    // same buttons.
    for (const QMessageBox::StandardButton button : m_buttonOrder) {
        if (buttons.testFlag(button))
            return button;
    }
    return QMessageBox::NoButton;
}

// The offered buttons by name in increasing value. The enumeration's
// aliases ("FirstButton", "YesAll", ...) are never named.
QString MessageBoxHandler::availableAnswerOptions(QMessageBox::StandardButtons buttons) const
{
    QStringList names;
    // Each standard button is a single bit, so doubling the value visits them all, from Ok (0x400)
    // to RestoreDefaults (0x8000000).
    for (int value = QMessageBox::FirstButton; value <= QMessageBox::LastButton; value <<= 1) {
        if (buttons.testAnyFlag(QMessageBox::StandardButton(value)))
            names.append(buttonName(QMessageBox::StandardButton(value)));
    }
    // One button is no choice, so the result is empty and the console branch of showMessageBox
    // doesn't wait for input. Yes and No give "Yes|No".
    return names.size() > 1 ? names.join(QLatin1Char('|')) : QString();
}

QMessageBox::StandardButton MessageBoxHandler::cancelAnswer(QMessageBox::StandardButtons buttons)
{
    // These three are tried first because the reversed order below would prefer No or Discard to
    // them.
    for (const QMessageBox::StandardButton button : { QMessageBox::Cancel, QMessageBox::Abort, QMessageBox::Close }) {
        if (buttons.testFlag(button))
            return button;
    }
    // Without them the search starts at the rejecting end: Yes and No give No, Retry and Ignore
    // give Ignore, and a lone Ok gives Ok.
    const QList<QMessageBox::StandardButton> order = orderedButtons();
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        if (buttons.testFlag(*it))
            return *it;
    }
    return QMessageBox::NoButton;
}

void MessageBoxHandler::cancelOpenBoxes()
{
    // Works on a copy, since a click can run code that opens or ends a box and so changes
    // m_openBoxes.
    const auto boxes = m_openBoxes;
    for (const auto &[box, buttons] : boxes) {
        const QMessageBox::StandardButton answer = cancelAnswer(buttons);
        qCDebug(lcInstallerInstallLog).noquote().nospace() << "Answer: " << quoted(buttonName(answer));
        // Clicking lets exec() return as if the user had chosen the button. A box without that
        // button, as with NoButton, is closed instead.
        if (QAbstractButton *button = box->button(answer))
            button->click();
        else
            box->close();
    }
}

bool MessageBoxHandler::askAnswerFromUser(QMessageBox::StandardButton &button,
    QMessageBox::StandardButtons buttons) const
{
    bool valid = false;
    readAnswer(&button, buttons, &valid);
    return valid;
}

// A read that a signal ends gives the cancel answer.
ConsoleReadScope::Result MessageBoxHandler::readAnswer(QMessageBox::StandardButton *button,
    QMessageBox::StandardButtons buttons, bool *valid) const
{
    *valid = false;
    std::string line;
    ConsoleReadScope::Result result = ConsoleReadScope::End;
    {
        ConsoleReadScope reading;
        result = reading.readLine(&line);
    }
    if (result == ConsoleReadScope::Interrupted) {
        *button = cancelAnswer(buttons);
        *valid = true;
    }
    if (result != ConsoleReadScope::Read)
        return result;
    const QString answer = QString::fromLocal8Bit(line);

    // Yes, No and their first letters match in any case, but only if the button is offered.
    if ((answer.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0
            || answer.compare(QLatin1String("y"), Qt::CaseInsensitive) == 0)
        && buttons.testFlag(QMessageBox::Yes)) {
        *button = QMessageBox::Yes;
        *valid = true;
        return result;
    }
    if ((answer.compare(QLatin1String("No"), Qt::CaseInsensitive) == 0
            || answer.compare(QLatin1String("n"), Qt::CaseInsensitive) == 0)
        && buttons.testFlag(QMessageBox::No)) {
        *button = QMessageBox::No;
        *valid = true;
        return result;
    }

    const QMetaObject &metaObject = QMessageBox::staticMetaObject;
    const QMetaEnum buttonEnum = metaObject.enumerator(metaObject.indexOfEnumerator("StandardButton"));
    bool isKey = false;
    // Other buttons must be typed exactly as Qt spells them: "Cancel" is found, "cancel" is not.
    const int value = buttonEnum.keyToValue(
        (QLatin1String("QMessageBox::") + answer).toLatin1().constData(), &isKey);
    // A known key overwrites *button even if that button isn't offered: "Help" for a Yes and No
    // question leaves Help there with *valid false. Callers have to test *valid first.
    if (isKey) {
        *button = QMessageBox::StandardButton(value);
        *valid = buttons.testFlag(*button);
    }
    return result;
}

// A box on screen is answered as canceled when the run takes a signal.
QMessageBox::StandardButton MessageBoxHandler::execBox(QMessageBox *box,
    QMessageBox::StandardButtons buttons)
{
    // The box lives on the stack of showMessageBox, so its entry has to go once exec() returns. A
    // list is needed because exec() runs an event loop in which a further box can open.
    m_openBoxes.append({ box, buttons });
    const int result = box->exec();
    m_openBoxes.removeIf([box](const auto &open) { return open.first == box; });
    if (result == -1)
        return QMessageBox::Cancel;
    return box->standardButton(box->clickedButton());
}

QString MessageBoxHandler::withoutSecrets(const QString &text)
{
    QString masked = maskUserInfo(text, QStringLiteral("******@"));
    // Held over the whole loop, because addSecret on another thread could otherwise change the
    // list while it is read.
    const QMutexLocker locker(&secretsMutex);
    for (const QString &secret : std::as_const(secrets()))
        masked.replace(secret, QLatin1String("******"));
    return masked;
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType messageType,
    QWidget *parent, const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // A canceled run asks nothing more, whatever the answers given before,
    // and shows nothing of the question.
    if (ConsoleReadScope::questionsCanceled())
        return cancelAnswer(buttons);

    const QString options = availableAnswerOptions(buttons);
    qCDebug(lcInstallerInstallLog).noquote().nospace() << identifier << " : "
        << withoutSecrets(title) << " : " << withoutSecrets(text)
        << (options.isEmpty() ? QString() : QLatin1Char(' ') + options);

    // A fixed answer is looked up before the default action. One that isn't offered ends in
    // defaultButton, so the user isn't asked in either case.
    const auto automatic = m_automaticAnswers.constFind(identifier);
    if (automatic != m_automaticAnswers.constEnd()) {
        const QMessageBox::StandardButton answer = automatic.value();
        if (buttons.testFlag(answer)) {
            qCDebug(lcInstallerInstallLog).noquote().nospace() << "Automatic answer for "
                << quoted(identifier) << ": " << quoted(buttonName(answer));
            return answer;
        }
        qCDebug(lcInstallerInstallLog).noquote().nospace() << "Invalid answer "
            << quoted(buttonName(answer)) << "for " << quoted(identifier)
            << ". Using default value " << quoted(buttonName(defaultButton)) << " instead.";
        return defaultButton;
    }

    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (m_defaultAction != Ask)
            return autoReply(buttons);

        QMessageBox::Icon icon;
        switch (messageType) {
        case CriticalBox:
            icon = QMessageBox::Critical;
            break;
        case InformationBox:
            icon = QMessageBox::Information;
            break;
        case QuestionBox:
            icon = QMessageBox::Question;
            break;
        case WarningBox:
            icon = QMessageBox::Warning;
            break;
        default:
            return defaultButton;
        }

        // A password in a URL never reaches the window; a registered secret
        // does, since the server's fallback command must stay usable.
        const QString mask = QStringLiteral("******@");
        QMessageBox box(icon, maskUserInfo(title, mask), maskUserInfo(text, mask),
            QMessageBox::NoButton, parent,
            Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
            | Qt::LinksAccessibleByKeyboard);
        box.setTextFormat(Qt::RichText);
        // The buttons are added one by one so that the default can be picked on the way. Without a
        // given default, the first button with the accept role gets it: Ok for Ok and Cancel. Yes
        // has a different role, so a Yes and No question sets no default here.
        for (int value = QMessageBox::FirstButton; value <= QMessageBox::LastButton; value <<= 1) {
            const auto standardButton = QMessageBox::StandardButton(value);
            if (!buttons.testFlag(standardButton))
                continue;
            QPushButton *added = box.addButton(standardButton);
            if (box.defaultButton())
                continue;
            if (defaultButton == standardButton
                || (defaultButton == QMessageBox::NoButton
                    && box.buttonRole(added) == QMessageBox::AcceptRole)) {
                box.setDefaultButton(added);
            }
        }
        box.setWindowModality(Qt::WindowModal);
        return execBox(&box, buttons);
    }

    // Redirected output turns Ask into RejectAll, so nothing is read and defaultButton isn't
    // consulted: Yes and No give No. The change stays in force for later questions.
    if (LoggingHandler::instance().outputRedirected() && m_defaultAction == Ask)
        setDefaultAction(RejectAll);

    QMessageBox::StandardButton answer = defaultButton;
    switch (m_defaultAction) {
    case Ask:
        if (options.isEmpty())
            return answer;
        // Repeats until there is a valid answer, an interruption or the end of input. The break
        // leaves only this loop, with the cancel answer already in answer.
        forever {
            bool valid = false;
            const ConsoleReadScope::Result result = readAnswer(&answer, buttons, &valid);
            if (result == ConsoleReadScope::Interrupted)
                break;
            if (result == ConsoleReadScope::End) {
                // An earlier invalid reply may have left a button in answer that isn't offered, so
                // the default is set again.
                answer = defaultButton;
                qCDebug(lcInstallerInstallLog).noquote().nospace()
                    << "End of input. Using default value " << quoted(buttonName(answer)) << ".";
                return answer;
            }
            if (valid)
                return answer;
            qCDebug(lcInstallerInstallLog) << "Invalid answer, please retry";
        }
        break;
    case UseDefaultButton:
        break;
    case AcceptAll:
    case RejectAll:
        answer = autoReply(buttons);
        break;
    }
    // Reached by answers that nobody typed; a valid typed one has already returned.
    qCDebug(lcInstallerInstallLog).noquote().nospace() << "Answer: " << quoted(buttonName(answer));
    return answer;
}

} // namespace Karvo
