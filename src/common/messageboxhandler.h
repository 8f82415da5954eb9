/*
 * Gives callers one shared handler, so that settings made once apply to later questions. Static
 * calls take a parent window, the invokable ones work with plain integers and find a parent
 * themselves, and both lead to showMessageBox. Default actions and automatic answers have to be
 * set before the question they are meant for. An open box keeps its caller waiting, but
 * cancelOpenBoxes can still answer it from the running event loop.
 */
#ifndef KARVO_MESSAGEBOXHANDLER_H
#define KARVO_MESSAGEBOXHANDLER_H

#include "consolereadscope.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include <utility>

namespace Karvo {

// Puts every question to the user: in a box, on the console, or answered
// without asking by identifier or by a default action.
class MessageBoxHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MessageBoxHandler)

public:
    // Ask is the starting action. AcceptAll and RejectAll pick by button order and ignore the
    // default button of the question.
    enum DefaultAction {
        Ask,
        AcceptAll,
        RejectAll,
        UseDefaultButton
    };
    Q_ENUM(DefaultAction)

    enum MessageType {
        CriticalBox,
        InformationBox,
        QuestionBox,
        WarningBox
    };
    Q_ENUM(MessageType)

    ~MessageBoxHandler() override;

    static MessageBoxHandler *instance();
    static QWidget *currentBestSuitParent();
    static QList<QMessageBox::StandardButton> orderedButtons();

    // The default button matters to the result too: on the console with Ask, a question with a
    // single button returns defaultButton unread, so a plain Ok message gives NoButton.
    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Q_INVOKABLE makes these callable by name through the meta-object system. Both integers are
    // cast to button types as they are, so the caller must pass QMessageBox values.
    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text,
        int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int information(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text,
        int buttons = QMessageBox::Yes | QMessageBox::No, int button = QMessageBox::NoButton);
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text,
        int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);

    void setDefaultAction(DefaultAction action);
    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton answer);
    // A text that logged questions never show, such as a key or a password.
    // Safe from any thread.
    static void addSecret(const QString &secret);

    // Gives NoButton while the action is Ask, because the button order is then empty.
    QMessageBox::StandardButton autoReply(QMessageBox::StandardButtons buttons) const;
    // The answer of a question that its user cancels: Cancel, else the
    // button of the reject role, else the most rejecting button.
    static QMessageBox::StandardButton cancelAnswer(QMessageBox::StandardButtons buttons);
    // Answers every box on screen with its cancel answer.
    void cancelOpenBoxes();
    QString availableAnswerOptions(QMessageBox::StandardButtons buttons) const;
    // Makes one attempt. False means invalid text or the end of input, and button may then hold
    // one that wasn't offered.
    bool askAnswerFromUser(QMessageBox::StandardButton &button,
        QMessageBox::StandardButtons buttons) const;

    QMessageBox::StandardButton showMessageBox(MessageType messageType, QWidget *parent,
        const QString &identifier, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

private:
    explicit MessageBoxHandler(QObject *parent);

    static QString withoutSecrets(const QString &text);
    // The result tells how the read ended, and *valid whether *button may be used. An interrupted
    // read sets the cancel answer and *valid together.
    ConsoleReadScope::Result readAnswer(QMessageBox::StandardButton *button,
        QMessageBox::StandardButtons buttons, bool *valid) const;
    QMessageBox::StandardButton execBox(QMessageBox *box, QMessageBox::StandardButtons buttons);

    static MessageBoxHandler *m_instance;

    DefaultAction m_defaultAction = Ask;
    // Follows m_defaultAction and is rebuilt by setDefaultAction, so neither field may be changed
    // alone.
    QList<QMessageBox::StandardButton> m_buttonOrder;
    QHash<QString, QMessageBox::StandardButton> m_automaticAnswers;
    // The boxes aren't owned: an entry is good only while execBox runs exec() on its box.
    QList<std::pair<QMessageBox *, QMessageBox::StandardButtons>> m_openBoxes;
};

} // namespace Karvo

#endif // KARVO_MESSAGEBOXHANDLER_H
