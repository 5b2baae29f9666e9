#pragma once

#include <QObject>
#include <QString>
#include <QThread>

class GuardWorker;

// Lets a limited number of instances run per executable path.
//
// The instances started from one path share a block: an abstract-namespace local socket named
// from the user id and a SHA-256 of the canonical executable path. The instance that holds it
// keeps the count of running instances; every other counted instance keeps a connection to it,
// and the count drops when that connection closes, orderly or because the process died. When the
// holder ends, a counted instance takes the block over. The kernel removes the socket with the
// last process that holds it, so a killed instance never stops the next start.
//
// The holder answers on a thread of its own, so a start is answered at once even while the
// holder's window is busy.
//
// An abstract name has no owner or permissions, so every end checks the other's user
// (SO_PEERCRED): the holder drops connections of other users unanswered and cuts off a request
// longer than a line of the protocol; a start that finds the name held by another user refuses
// to run and says so.
class InstanceGuard : public QObject
{
    Q_OBJECT
public:
    // ExecutablePath names the installation; empty: this process's executable.
    explicit InstanceGuard(const QString &ExecutablePath = QString(), QObject *parent = nullptr);
    ~InstanceGuard() override; // runs the exit hook

    // True when this process must end at once: the maximum is reached (the running instance is
    // asked to restore and raise its window) or the block exists but does not answer.
    // Raises VeloxError when the block can neither be created nor reached, or when another
    // user holds its name (the message names that user).
    bool GuardSingleInstance(int MaxInstances);

    // Lowers the count when this process counted itself; runs once.
    void ExitHook();

    bool DecrementOnExit() const { return FDecrementOnExit; }
    QString GuardName() const { return FName; }

    // The count as the block's holder has it; -1 when no instance runs from that path.
    static int QueryInstanceCount(const QString &ExecutablePath);
    static QString GuardNameFor(const QString &ExecutablePath);
    // XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID of this process, if it was given one.
    static QString ActivationTokenFromEnvironment();

signals:
    // Another start was refused and asks this instance to bring its window forward.
    void RestoreRequested(const QString &ActivationToken);

private:
    QString FName;
    bool FDecrementOnExit = true;
    bool FExited = false;
    QThread FThread;
    GuardWorker *FWorker = nullptr;
};
