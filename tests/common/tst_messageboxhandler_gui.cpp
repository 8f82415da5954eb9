/*
 * Checks the message boxes in an application with a GUI, both answers given without a window and
 * boxes that really open. Showing a box blocks until it is closed, so the tests start a zero timer
 * first: it fires in the event loop of the open box, reads what the box shows and clicks a button.
 * The recorded values are compared once the call has returned.
 */
#include "testregistry.h"
#include "userinfocases.h"

#include <common/messageboxhandler.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using Karvo::MessageBoxHandler;

Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)

namespace {

// The tests get no pointer to the box, so it is looked up among the top-level widgets. Hidden
// boxes do not count, and without a visible one the result is null.
QMessageBox *visibleBox()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class TstMessageBoxHandlerGui : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Keeps the action chosen by a row of unattended() from reaching the tests after it.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask);
    }

    void unattended_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("answer");

        const int yesNo = QMessageBox::Yes | QMessageBox::No;
        // The given default is No, yet Yes is expected: in this application the action accepts
        // instead of taking the button passed.
        QTest::newRow("default button accepts") << MessageBoxHandler::UseDefaultButton << yesNo
            << int(QMessageBox::No) << int(QMessageBox::Yes);
        // The default Yes contradicts the expected No, so the row fails if the default button has
        // any say.
        QTest::newRow("reject") << MessageBoxHandler::RejectAll << yesNo << int(QMessageBox::Yes)
            << int(QMessageBox::No);
        QTest::newRow("accept") << MessageBoxHandler::AcceptAll
            << int(QMessageBox::Abort | QMessageBox::Ignore) << 0 << int(QMessageBox::Ignore);
    }

    void unattended()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, answer);

        MessageBoxHandler::instance()->setDefaultAction(action);
        QCOMPARE(int(MessageBoxHandler::question(nullptr, QStringLiteral("gui.unattended"),
            QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::StandardButtons(buttons),
            QMessageBox::StandardButton(defaultButton))), answer);
        QVERIFY(!visibleBox());
    }

    void shownBox_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("expectedDefault");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("click");

        const int okCancel = QMessageBox::Ok | QMessageBox::Cancel;
        // Where possible the clicked button differs from the default one, so an answer that merely
        // repeats the default is noticed.
        QTest::newRow("accept role is the default") << int(MessageBoxHandler::CriticalBox) << okCancel
            << 0 << int(QMessageBox::Ok) << int(QMessageBox::Critical) << int(QMessageBox::Cancel);
        QTest::newRow("given default") << int(MessageBoxHandler::WarningBox) << okCancel
            << int(QMessageBox::Cancel) << int(QMessageBox::Cancel) << int(QMessageBox::Warning)
            << int(QMessageBox::Ok);
        // Qt gives Yes a role of its own, not the accept role, so no button is made the default.
        QTest::newRow("yes is no accept role") << int(MessageBoxHandler::QuestionBox)
            << int(QMessageBox::Yes | QMessageBox::No) << 0 << int(QMessageBox::NoButton)
            << int(QMessageBox::Question) << int(QMessageBox::No);
        QTest::newRow("information") << int(MessageBoxHandler::InformationBox) << int(QMessageBox::Ok)
            << 0 << int(QMessageBox::Ok) << int(QMessageBox::Information) << int(QMessageBox::Ok);
    }

    void shownBox()
    {
        QFETCH(int, type);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, expectedDefault);
        QFETCH(int, icon);
        QFETCH(int, click);

        // -1 is neither a button nor an icon, while 0 would mean none of either. If the timer
        // finds no box, the values stay and the comparisons fail.
        int shownDefault = -1;
        int shownIcon = -1;
        QMessageBox::StandardButtons shownButtons;
        QString shownText;
        // Capturing locals by reference works because showMessageBox() runs the event loop and
        // returns only after the click, while they still exist.
        QTimer::singleShot(0, this, [&] {
            QMessageBox *box = visibleBox();
            if (!box)
                return;
            shownDefault = box->defaultButton() ? int(box->standardButton(box->defaultButton())) : 0;
            shownIcon = int(box->icon());
            shownButtons = box->standardButtons();
            shownText = box->text();
            // Has to come last: the click closes the box, so everything must have been read from
            // it before.
            box->button(QMessageBox::StandardButton(click))->click();
        });

        const QMessageBox::StandardButton answer = MessageBoxHandler::instance()->showMessageBox(
            MessageBoxHandler::MessageType(type), nullptr, QStringLiteral("gui.shown"),
            QStringLiteral("Title"), QStringLiteral("<b>Text</b>"),
            QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(defaultButton));
        QCOMPARE(int(answer), click);
        QCOMPARE(shownDefault, expectedDefault);
        QCOMPARE(shownIcon, icon);
        QCOMPARE(int(shownButtons), buttons);
        // The markup reaches the box as it was passed, neither escaped nor removed.
        QCOMPARE(shownText, QStringLiteral("<b>Text</b>"));
    }

    void shownBoxHidesUserInfo_data()
    {
        addUserInfoCases();
    }

    void shownBoxHidesUserInfo()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);

        // A registered secret stays readable in the window: the server's
        // fallback command that names it must remain usable.
        const QString key = QStringLiteral("registeredServerKey42");
        MessageBoxHandler::addSecret(key);
        const QString shown = textOfShownBox(text + QLatin1Char(' ') + key);

        for (const QString &secret : std::as_const(secrets))
            QVERIFY2(!shown.contains(secret), qPrintable(shown));
        // An empty result, as when no box was found, fails here; the loop above alone would accept
        // it.
        QVERIFY(shown.contains(key));
    }

private:
    // Not among the private slots, since QtTest would take it for a test there. Returns the text
    // the open box showed, or an empty string if the timer found no box.
    QString textOfShownBox(const QString &text)
    {
        QString shownText;
        QTimer::singleShot(0, this, [&] {
            QMessageBox *box = visibleBox();
            if (!box)
                return;
            shownText = box->text();
            // Ok is the only button of this box; without the click showMessageBox() would not
            // return.
            box->button(QMessageBox::Ok)->click();
        });
        MessageBoxHandler::instance()->showMessageBox(MessageBoxHandler::InformationBox, nullptr,
            QStringLiteral("gui.secret"), QStringLiteral("Title"), text, QMessageBox::Ok);
        return shownText;
    }
};

KARVO_TEST(TstMessageBoxHandlerGui)
#include "tst_messageboxhandler_gui.moc"
