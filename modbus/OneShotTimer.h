#pragma once

#include <QList>
#include <QObject>
#include <functional>

// Runs a method of an object once, after a delay in milliseconds, on the program's main thread
// (the thread of the event loop). The online monitor arms its next polling pass with it.

// The callable the module keeps for an armed timer.
using TOnTimerProcOST = std::function<void()>;

// What a caller hands in: the object and what to call on it. The object is not owned; once it
// is destroyed its timers are dropped, so a callback never reaches a destroyed object.
struct TOnTimerProcOSTObject
{
    QObject *Object = nullptr;
    TOnTimerProcOST Method;

    TOnTimerProcOSTObject() = default;
    TOnTimerProcOSTObject(QObject *Receiver, TOnTimerProcOST Call)
        : Object(Receiver), Method(std::move(Call))
    {}
    template <typename T>
    TOnTimerProcOSTObject(T *Receiver, void (T::*Handler)())
        : Object(Receiver), Method([Receiver, Handler] { (Receiver->*Handler)(); })
    {}
};

// Arms a timer that calls AOSTProcObj once, ADelay ms from now, and returns its id. Returns 0,
// and records nothing, when no timer can be armed: off the main thread, without an application
// object, or without an object to call. There is no cancelling; a caller that must stop a chain
// of timers does so through its own state, which its callback checks. An exception from the
// callback goes on to the event loop's handler (the application's error box), after the entry is
// removed.
quintptr SetOSTTimerObj(quint32 ADelay, const TOnTimerProcOSTObject &AOSTProcObj);

namespace OneShotTimer {

// The ids in the table OSTTimers: every timer armed and not yet fired, and the one whose callback
// is running. Ids are never 0 and never shared by two entries present.
QList<quintptr> OSTTimers();

} // namespace OneShotTimer
