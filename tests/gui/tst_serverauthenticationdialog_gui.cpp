/*
 * Checks the dialog that asks for a server login: its texts and layout, the login it is prefilled
 * with, and its result for each way of closing it. The dialog gets a message and a FileTaskItem; a
 * login stored in that item must come back through user() and password(). Child widgets are found
 * by object name, so renaming one in the dialog breaks these tests. The closing test runs the
 * dialog modally and types from a timer, while the others only construct it.
 */
#include "testregistry.h"

#include <gui/serverauthenticationdialog.h>
#include <metadata/filetaskitem.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using Karvo::FileTaskItem;
using Karvo::ServerAuthenticationDialog;

namespace {

// Stores the login under the Authenticator role, the place from which the dialog is expected to
// prefill its two fields.
FileTaskItem itemWithLogin(const QString &user, const QString &password)
{
    FileTaskItem item(QStringLiteral("http://127.0.0.1/repo/Updates.xml"));
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    item.setValue(Karvo::TaskRole::Authenticator, QVariant::fromValue(authenticator));
    return item;
}

// Row and column of a widget in the dialog's grid.
QPair<int, int> cellOf(const QDialog &dialog, QWidget *widget)
{
    auto *grid = dialog.findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    // The spans are fetched only because getItemPosition() writes all four values; callers compare
    // the top-left cell.
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
    return { row, column };
}

} // namespace

class TstServerAuthenticationDialog : public QObject
{
    Q_OBJECT

private slots:
    // Uses an empty task item, so just the message given to the constructor varies the form.
    void form()
    {
        const QString message = QStringLiteral("Secure area with a long description of what "
            "lies behind it at repository.example.com");
        ServerAuthenticationDialog dialog(message, FileTaskItem());

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Server Requires Authentication"));
        QCOMPARE(dialog.objectName(), QStringLiteral("Karvo__ServerAuthenticationDialog"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));

        auto *prompt = dialog.findChild<QLabel *>(QStringLiteral("label"));
        QCOMPARE(prompt->text(),
                 QStringLiteral("You need to supply a username and password to access this site."));
        // The fixed prompt stays on one line, while the site description below must wrap because
        // its length depends on the server.
        QVERIFY(!prompt->wordWrap());
        QCOMPARE(cellOf(dialog, prompt), qMakePair(0, 0));

        auto *site = dialog.findChild<QLabel *>(QStringLiteral("siteDescription"));
        QCOMPARE(site->text(), message);
        QVERIFY(site->font().bold());
        QVERIFY(site->wordWrap());
        // The description sits one row below the prompt and one column in.
        QCOMPARE(cellOf(dialog, site), qMakePair(1, 1));

        auto *user = dialog.findChild<QLineEdit *>(QStringLiteral("userEdit"));
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        QCOMPARE(user->echoMode(), QLineEdit::Normal);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(user->placeholderText().isEmpty());
        QVERIFY(password->placeholderText().isEmpty());
    }

    // A realm is the server's text: markup in it is shown, not applied.
    void realmShownAsPlainText()
    {
        const QString message = QStringLiteral("<b>r</b> at h");
        ServerAuthenticationDialog dialog(message, FileTaskItem());
        auto *site = dialog.findChild<QLabel *>(QStringLiteral("siteDescription"));
        // Both checks are needed: text() returns the raw string whatever the format is, so it
        // alone would not show whether the tags are rendered.
        QCOMPARE(site->textFormat(), Qt::PlainText);
        QCOMPARE(site->text(), message);
    }

    void prefilledFromTheItem_data()
    {
        // A column of this type works only while FileTaskItem is registered with Qt's meta-type
        // system.
        QTest::addColumn<FileTaskItem>("item");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        // An item without a login must leave both fields empty.
        QTest::newRow("no authenticator") << FileTaskItem(QStringLiteral("http://127.0.0.1/"))
                                          << QString() << QString();
        QTest::newRow("last tried login") << itemWithLogin(QStringLiteral("alice"), QStringLiteral("s3cr3t"))
                                          << QStringLiteral("alice") << QStringLiteral("s3cr3t");
    }

    void prefilledFromTheItem()
    {
        QFETCH(FileTaskItem, item);

        ServerAuthenticationDialog dialog(QStringLiteral("r at h"), item);
        QTEST(dialog.user(), "user");
        QTEST(dialog.password(), "password");
    }

    void answers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("result");

        // The results are cast to int because exec() returns int and QTEST compares values of the
        // same type.
        QTest::newRow("ok") << QStringLiteral("ok") << int(QDialog::Accepted);
        QTest::newRow("cancel") << QStringLiteral("cancel") << int(QDialog::Rejected);
        QTest::newRow("close button") << QStringLiteral("close") << int(QDialog::Rejected);
    }

    void answers()
    {
        QFETCH(QString, answer);

        ServerAuthenticationDialog dialog(QStringLiteral("r at h"), FileTaskItem());
        // exec() blocks until the dialog closes, so the input is queued first and runs once the
        // dialog's event loop starts.
        QTimer::singleShot(0, &dialog, [&dialog, answer] {
            QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("userEdit")),
                             QStringLiteral("bob"));
            QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit")),
                             QStringLiteral("pa55"));
            // The login is typed before the answer is chosen, so all three rows close a filled-in
            // form.
            auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            if (answer == QLatin1String("ok"))
                buttons->button(QDialogButtonBox::Ok)->click();
            else if (answer == QLatin1String("cancel"))
                buttons->button(QDialogButtonBox::Cancel)->click();
            else
                dialog.close();
        });
        QTEST(dialog.exec(), "result");
        // The typed text stays readable after closing, also when the result is Rejected; a caller
        // must look at the result before using it.
        QCOMPARE(dialog.user(), QStringLiteral("bob"));
        QCOMPARE(dialog.password(), QStringLiteral("pa55"));
    }
};

KARVO_TEST(TstServerAuthenticationDialog)
#include "tst_serverauthenticationdialog_gui.moc"
