/*
 * Keeps the armed one-shot timers in a table on one host object that lives on the application's
 * thread. Each entry maps the id handed to callers to a Qt timer id, with a reverse hash from Qt
 * timer id to entry id so timerEvent can find it. SetOSTTimerObj starts the Qt timer, fills both
 * hashes and ties the receiver's destroyed signal to removal. When a timer fires, OSTTimerProc
 * kills it, calls the callback and removes the entry. The host is made on first use as a child of
 * the application object.
 */
#include "modbus/OneShotTimer.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimerEvent>

#include <climits>

namespace {

struct Entry
{
    TOnTimerProcOST Proc;
    QPointer<QObject> Receiver;
    // Remove skips killTimer for a fired entry, whose Qt timer is already killed.
    int SystemTimer = 0; // 0 once the timer has fired
    QMetaObject::Connection ReceiverGone;
};

// Receives the Qt timers of the table; a child of the application object, so that the table
// and every wrapper still pending go with it.
class TimerHost : public QObject
{
public:
    using QObject::QObject;
    ~TimerHost() override
    {
        // The destroyed connections capture the host pointer. Cutting them here stops a receiver
        // that dies after the host from calling Remove on a destroyed host.
        for (const Entry &e : std::as_const(OSTTimers))
            QObject::disconnect(e.ReceiverGone);
    }

    QHash<quintptr, Entry> OSTTimers;
    QHash<int, quintptr> BySystemTimer;
    quintptr LastId = 0;

    quintptr NewId()
    {
        // Skips 0, which callers read as failure, and skips any id still in the table once LastId
        // wraps around.
        do
            ++LastId;
        while (LastId == 0 || OSTTimers.contains(LastId));
        return LastId;
    }

    void Remove(quintptr Id)
    {
        const auto it = OSTTimers.find(Id);
        if (it == OSTTimers.end())
            return;
        QObject::disconnect(it->ReceiverGone);
        if (it->SystemTimer != 0) {
            killTimer(it->SystemTimer);
            BySystemTimer.remove(it->SystemTimer);
        }
        OSTTimers.erase(it);
    }

    // OSTTimerProc: disarms the timer, calls its callback and removes its entry, also when the
    // callback raises.
    void OSTTimerProc(int SystemTimer)
    {
        const auto hit = BySystemTimer.constFind(SystemTimer);
        if (hit == BySystemTimer.cend())
            return;
        const quintptr id = *hit;
        // The reverse entry is erased first so a further event for the same Qt timer id finds
        // nothing.
        BySystemTimer.erase(hit);
        // The entry is present, because both hashes are filled and emptied together.
        Entry &e = OSTTimers[id];
        // Qt timers repeat, so killing the timer here makes this one fire only once.
        killTimer(SystemTimer);
        e.SystemTimer = 0;
        // Copies: the entry goes if the callback destroys its receiver.
        const TOnTimerProcOST proc = e.Proc;
        const QPointer<QObject> receiver = e.Receiver;
        // The callback may destroy the host itself, so removal is done only while the host still
        // exists.
        const QPointer<TimerHost> self(this);
        // The guard removes the entry on return and also when proc throws.
        const auto removeEntry = qScopeGuard([self, id] {
            if (self)
                self->Remove(id);
        });
        if (receiver)
            proc();
    }

protected:
    void timerEvent(QTimerEvent *event) override { OSTTimerProc(event->timerId()); }
};

// A QPointer, so it reads null once the application object has destroyed its child.
QPointer<TimerHost> Host;

TimerHost *HostOfThisThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Timers are armed only on the application's thread, where the host lives.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return nullptr;
    if (!Host)
        Host = new TimerHost(app);
    return Host;
}

} // namespace

quintptr SetOSTTimerObj(quint32 ADelay, const TOnTimerProcOSTObject &AOSTProcObj)
{
    TimerHost *host = HostOfThisThread();
    if (host == nullptr || AOSTProcObj.Object == nullptr || !AOSTProcObj.Method)
        return 0;
    // startTimer takes an int, so the delay is clamped. For example, 4,000,000,000 ms becomes
    // INT_MAX.
    const int system =
        host->startTimer(static_cast<int>(std::min<quint32>(ADelay, INT_MAX)), Qt::PreciseTimer);
    // startTimer returns 0 when it fails; nothing is recorded then.
    if (system == 0)
        return 0;
    const quintptr id = host->NewId();
    Entry e{AOSTProcObj.Method, AOSTProcObj.Object, system, {}};
    // The host is the connection's context, so the connection also goes when the host is
    // destroyed.
    e.ReceiverGone = QObject::connect(AOSTProcObj.Object, &QObject::destroyed, host,
                                      [host, id] { host->Remove(id); });
    host->OSTTimers.insert(id, e);
    host->BySystemTimer.insert(system, id);
    return id;
}

namespace OneShotTimer {

QList<quintptr> OSTTimers()
{
    // Returns an empty list when no host was ever made or the host is gone.
    return Host ? Host->OSTTimers.keys() : QList<quintptr>{};
}

} // namespace OneShotTimer
