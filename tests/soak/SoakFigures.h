#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// This process as the kernel counts it.
struct ProcessSample
{
    qint64 RssKb = 0;
    qint64 PeakRssKb = 0; // the high-water mark since the process started
    int Threads = 0;
};
ProcessSample SampleProcess();

// The figures of one soak, printed as `name: value` in the order they were first set, and what
// went wrong.
class SoakFigures
{
public:
    void Set(const QString &Name, qint64 Value);
    void Add(const QString &Name, qint64 Value) { Set(Name, Get(Name) + Value); }
    qint64 Get(const QString &Name) const { return FValues.value(Name); }
    void Fail(const QString &Why) { FFailures << Why; }
    const QStringList &Failures() const { return FFailures; }
    void Print() const;

private:
    QStringList FOrder;
    QMap<QString, qint64> FValues;
    QStringList FFailures;
};

#ifdef __SANITIZE_ADDRESS__
constexpr bool SoakSanitizerAllocator = true;
#else
constexpr bool SoakSanitizerAllocator = false;
#endif

// What the soak allows, in the program's own figures (under AddressSanitizer the memory bounds
// are not judged: its allocator holds memory by its own rules).
namespace SoakBounds {
// A window whose event loop does not turn for this long has hung: a busy drain or a paint of a
// full list stays well below it. Under the sanitizers the same work runs several times slower
// (a drain on a loaded machine took over 3 s), so the bound is three times as long there.
constexpr qint64 WindowStallMs()
{
    return SoakSanitizerAllocator ? 15000 : 5000;
}
// Growth from one round to the last: a leak of a few bytes per request or per datagram listed
// exceeds it within a round.
constexpr qint64 RoundGrowthKb = 8 * 1024;
// What the slave's first round may keep over its start: glibc gives each thread that allocates
// an arena of its own (up to 8 per processor), and a connection's thread leaves its arena with
// what it last held when it ends. With MALLOC_ARENA_MAX=2 that growth is a fraction.
constexpr qint64 SlaveFirstRoundKb = 16 * 1024;
} // namespace SoakBounds

// How long the main thread's event loop went without turning: a window whose loop stalls does
// not answer. Nested loops (a modal box, a drain that lets the window take input) count as
// turning, as they do for the user.
class LoopWatch : public QObject
{
public:
    explicit LoopWatch(QObject *parent = nullptr);
    qint64 MaxStallMs() const { return FMaxStall; }

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    qint64 FMaxStall = 0;
};

// Runs the event loop for Ms, or until Done returns true; true when Done did.
template <typename F> bool RunLoopUntil(F Done, int Ms);
void RunLoopFor(int Ms);

#include <QCoreApplication>
template <typename F> bool RunLoopUntil(F Done, int Ms)
{
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() >= Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
