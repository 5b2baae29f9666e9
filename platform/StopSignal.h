#pragma once

#include <atomic>

// A one-way signal that ends blocking waits early: a thread that waits on a socket or a lock
// also watches it, and another thread raises it when the waiting is no longer wanted (its window
// closes). Once raised it stays raised, so every later wait ends at once too.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    // Safe from any thread.
    void Raise();
    bool Raised() const { return FRaised.load(); }
    // Readable (POLLIN) once raised; -1 when the system gave no descriptor, and then waits only
    // notice the signal between their own steps.
    int Fd() const { return FFd; }

    // Sleeps up to Ms; false when the signal was raised before or during the sleep.
    bool Sleep(int Ms) const;

private:
    int FFd = -1;
    std::atomic<bool> FRaised{false};
};
