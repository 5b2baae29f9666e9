/*
 * Holds at most one pending restart request in a function-local static. Ask replaces any earlier
 * request, Pending copies it, Clear drops it, and RunPending takes it, clears it and starts it
 * detached through /bin/sh.
 */
#include "update/UpdateRestart.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

// Initialized on first use, so it exists whenever any member is called.
std::optional<UpdateRestart::Request> &Slot()
{
    static std::optional<UpdateRestart::Request> pending;
    return pending;
}

} // namespace

void UpdateRestart::Ask(const Request &R)
{
    Slot() = R;
}

std::optional<UpdateRestart::Request> UpdateRestart::Pending()
{
    return Slot();
}

void UpdateRestart::Clear()
{
    Slot().reset();
}

bool UpdateRestart::RunPending()
{
    const std::optional<Request> r = Slot();
    // Cleared before starting, so a second call starts nothing even if this start fails.
    Slot().reset();
    if (!r)
        return false;
    // Run through the shell rather than executed: the temporary folder may be mounted noexec.
    QStringList arguments{r->Installer, QString::number(QCoreApplication::applicationPid()),
                          r->Program};
    arguments << r->Arguments;
    return QProcess::startDetached(QStringLiteral("/bin/sh"), arguments);
}
