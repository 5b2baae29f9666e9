#include "app/ProgramBody.h"

#include "app/InstanceGuard.h"
#include "app/StartupWarmUp.h"
#include "app/uPLCVirtualize.h"
#include "common/VeloxApplication.h"
#include "platform/VeloxError.h"
#include "update/UpdateRestart.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>

bool HasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

void RestoreAndRaise(QWidget *Window, const QString &ActivationToken)
{
    if (Window == nullptr)
        return;
    // The compositor lets a window take the focus when it comes with the token of the start
    // the user just made; Qt reads it from the environment when it activates the window.
    if (!ActivationToken.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", ActivationToken.toUtf8());
        qputenv("DESKTOP_STARTUP_ID", ActivationToken.toUtf8());
    }
    if (Window->isMinimized())
        Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
    Window->show();
    Window->raise();
    Window->activateWindow();
}

int RunProgram(int argc, char **argv)
{
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "velox-communicator: no display. Start it on a desktop, or without one as\n"
                     "  xvfb-run -a velox-communicator\n"
                     "  QT_QPA_PLATFORM=offscreen velox-communicator\n");
        return 2;
    }
    // Qt needs its application object before any socket or window exists; it shows nothing.
    VeloxApplication app(argc, argv);
    // Reads the font configuration meanwhile, on a thread of its own. Not before the application
    // object: making it sets the process's locale and may change its environment, both of which
    // fontconfig reads as it works. Made after it, the warm-up ends (its destructor waits) before
    // the application object goes, whose font database lets go of the font configuration.
    StartupWarmUp warmUp;
    warmUp.StartImageFormats();

    InstanceGuard guard;
    try {
        if (guard.GuardSingleInstance(1))
            return 0;
    } catch (const VeloxError &e) {
        warmUp.WaitForFonts();
        VeloxApplication::ShowException(e.Message());
        return 1;
    }

    // The window measures its texts as it is built.
    warmUp.WaitForFonts();
    TfrmServer *window = nullptr;
    try {
        window = new TfrmServer;
    } catch (const VeloxError &e) {
        VeloxApplication::ShowException(e.Message());
        return 1;
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> mainWindow(window);
    QObject::connect(&guard, &InstanceGuard::RestoreRequested, &app,
                     [mainWindow](const QString &token) { RestoreAndRaise(mainWindow, token); });
    window->show();
    // The shared memory window's tool button is hidden; this option opens the window at start.
    // Other arguments are not read.
    if (QCoreApplication::arguments().contains(QStringLiteral("--shared-memory")))
        VeloxApplication::Guard([window] { window->bSHMemClick(); });

    // Lets the start-up benchmark see when the window is up.
    if (qEnvironmentVariableIsSet("VELOX_REPORT_SHOWN")) {
        QTimer::singleShot(0, &app, [window] {
            std::printf("shown\n");
            std::fflush(stdout);
            window->close();
        });
    }

    const int code = VeloxApplication::exec();
    guard.ExitHook();
    // An update asked to restart into the new version; the guard has let go, so the new start
    // is not refused as a second instance.
    UpdateRestart::RunPending();
    return code;
}
