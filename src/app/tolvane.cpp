/*
 * Runs the wizard front end from start-up to exit code. The constructor prepares the library,
 * run() has the base class set up the core, builds the wizard around it and enters the event loop,
 * and the destructor deletes the core. closeOnSignal() links signals to the wizard through two
 * shared flags, so a signal ends the loop the same way as a closed wizard does.
 */
#include "tolvane.h"
#include "signalinterrupter.h"

#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <gui/installergui.h>
#include <gui/maintenancegui.h>
#include <gui/tabcontroller.h>
#include <operations/init.h>

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>

#include <memory>

namespace {

// A signal cancels the run as Cancel does, and then closes the wizard: at
// once, or, while a job runs, once it has rolled back on its page.
void closeOnSignal(const SignalInterrupter &interrupter, Karvo::PackageManagerCore *core,
    Karvo::PackageManagerGui *gui)
{
    using Core = Karvo::PackageManagerCore;
    // The connections outlive this call, so the flags live on the heap and go away with the last
    // lambda that holds them.
    struct State
    {
        bool jobRunning = false;
        bool closing = false;
    };
    const auto state = std::make_shared<State>();
    const auto close = [gui] {
        // Queued, so the wizard closes from the event loop and not in the middle of the signal
        // emission that asked for it.
        QMetaObject::invokeMethod(gui, &Karvo::PackageManagerGui::rejectWithoutPrompt, Qt::QueuedConnection);
    };
    for (const auto started : { &Core::installationStarted, &Core::uninstallationStarted,
             &Core::offlineGenerationStarted }) {
        QObject::connect(core, started, gui, [state] { state->jobRunning = true; });
    }
    // After the wizard's own handling, which shows the finished page.
    for (const auto finished : { &Core::installationFinished, &Core::uninstallationFinished,
             &Core::offlineGenerationFinished }) {
        QObject::connect(core, finished, gui, [state, close] {
            state->jobRunning = false;
            if (state->closing)
                close();
        });
    }
    QObject::connect(&interrupter, &SignalInterrupter::interrupted, gui, [state, close] {
        // The flag stays set: a signal during a job only records the wish here, and the finished
        // handler above then closes the wizard.
        state->closing = true;
        if (!state->jobRunning)
            close();
    });
}

} // namespace

Tolvane::Tolvane(int &argc, char **argv)
    : SDKApp<QApplication>(argc, argv)
{
    Karvo::init();
}

Tolvane::~Tolvane()
{
    // Done in the body because the application base is still alive here; it is destroyed only
    // afterwards.
    delete core;
}

int Tolvane::run()
{
    QString errorMessage;
    if (!init(errorMessage)) {
        Karvo::MessageBoxHandler::information(nullptr, QLatin1String("UnableToStart"),
            tr("Unable to start installer"), errorMessage, QMessageBox::Ok, QMessageBox::NoButton);
        return EXIT_FAILURE;
    }
    // Needs the core that init() made. As a local it is gone before the destructor deletes the
    // core, which its own destructor still uses.
    const SignalInterrupter interrupter(core);

    if (parser.parser().isSet(QLatin1String("show-virtual-components"))) {
        QFont font;
        font.setItalic(true);
        Karvo::PackageManagerCore::setVirtualComponentsFont(font);
    }

    if (Karvo::lcInstallerInstallLog().isDebugEnabled()) {
        const QStringList languages = QLocale().uiLanguages();
        // constFirst() must not be called on an empty list.
        if (languages.isEmpty())
            qCDebug(Karvo::lcInstallerInstallLog) << "Language:" << "No UI language set";
        else
            qCDebug(Karvo::lcInstallerInstallLog) << "Language:" << languages.constFirst();
    }

    QDirIterator fonts(QLatin1String(":/fonts"));
    while (fonts.hasNext()) {
        const QString path = fonts.next();
        qCDebug(Karvo::lcDeveloperBuild) << "Registering custom font" << path;
        if (QFontDatabase::addApplicationFont(path) == -1)
            qCWarning(Karvo::lcDeveloperBuild) << "Failed to register font!";
    }

    TabController controller;
    controller.setManager(core);
    controller.setControlScript(controlScript());
    Karvo::PackageManagerGui *gui = nullptr;
    if (core->isInstaller())
        gui = new InstallerGui(core);
    else
        gui = new MaintenanceGui(core);
    // The run ends when the wizard closes, also when it was never shown.
    connect(gui, &QDialog::finished, this, &QCoreApplication::quit, Qt::QueuedConnection);
    controller.setGui(gui);
    closeOnSignal(interrupter, core, gui);

    emit core->guiElementsReady();

    const int result = controller.init();
    // A failed start returns before the event loop and before the arguments are saved.
    if (result != 0)
        return result;

    core->saveGivenArguments(parser.parser().optionNames());

    const int loopResult = QCoreApplication::exec();
    // quit() ends the loop with 0 whatever the run's outcome was, so for 0 the core decides the
    // exit code below.
    if (loopResult != 0)
        return loopResult;
    if (core->finishedWithSuccess())
        return EXIT_SUCCESS;
    // The same code with which a signal ends the process before the application object exists.
    if (core->status() == Karvo::PackageManagerCore::Canceled)
        return Karvo::PackageManagerCore::Canceled;
    return EXIT_FAILURE;
}
