#pragma once

#include <QString>

class StopSignal;

// A lock shared by every process of this user that opens the same name, standing in for a named
// mutex: an exclusive flock on a file in the user's runtime folder. The kernel drops it when its
// holder dies, so a killed process never leaves it taken.
class ExchangeLock
{
public:
    explicit ExchangeLock(const QString &Name);
    ~ExchangeLock();
    ExchangeLock(const ExchangeLock &) = delete;
    ExchangeLock &operator=(const ExchangeLock &) = delete;

    bool IsOpen() const { return FFd >= 0; }
    // Waits up to TimeoutMs for the lock; true when this object now holds it. A raised Stop ends
    // the wait at once without the lock. A call that returns false never holds the lock.
    bool Acquire(int TimeoutMs, const StopSignal *Stop = nullptr);
    void Release();
    bool IsHeld() const { return FHeld; }

    static QString FileFor(const QString &Name);

private:
    int FFd = -1;
    bool FHeld = false;
};
