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
