#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The restart that finishes an update. The update only asks for it; the program runs it as its
// very last step, after the main window has closed and the single-instance guard has let go, so
// that the new start is not refused as a second instance. The installer program waits for this
// process to end and then starts the program.
class UpdateRestart
{
public:
    struct Request
    {
        QString Installer; // the installer script written from the program's resource
        QString Program;   // the (new) program to start
        QStringList Arguments;
    };

    static void Ask(const Request &R);
    static std::optional<Request> Pending();
    static void Clear();

    // Starts the pending restart, if any, detached: /bin/sh Installer <this process id> Program
    // Arguments... Returns false when there was nothing to start or it could not be started.
    static bool RunPending();
};
