/*
 * Starts the application, prints the class name of each window shown once the event filter is
 * installed and whether the virtual components font is italic, then rejects the wizards it finds
 * without a prompt.
 */
#include <app/tolvane.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <core/packagemanagercore.h>

#include <QTimer>
#include <QWizard>
#include <QWidget>

#include <iostream>

namespace {

void printLine(const QString &text)
{
    // endl flushes, so a reader on a pipe gets each line at once.
    std::cout << text.toLocal8Bit().constData() << std::endl;
}

class ShowWatcher : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Child widgets get show events too; isWindow() leaves them out.
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            printLine(QStringLiteral("shown: ") + QLatin1String(widget->metaObject()->className()));
        // False passes the event on, so watching changes nothing for the window.
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    Karvo::LoggingHandler::instance().setVerbose(true);
    Tolvane app(argc, argv);
    Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("UnableToStart"),
        QMessageBox::Ok);
    ShowWatcher watcher;
    app.installEventFilter(&watcher);

    // Queued before run(), this fires only once an event loop runs, and sees just the windows that
    // exist by then.
    QTimer::singleShot(0, &app, [] {
        printLine(QStringLiteral("virtual components italic: %1")
            .arg(Karvo::PackageManagerCore::virtualComponentsFont().italic() ? QLatin1String("true") : QLatin1String("false")));
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (auto *wizard = qobject_cast<QWizard *>(window))
                QMetaObject::invokeMethod(wizard, "rejectWithoutPrompt");
        }
    });
    return app.run();
}
