/*
 * Reads the process's memory and thread count from /proc/self/status. It also keeps the soak's
 * named figures and failures for printing, and measures how long the event loop went unturned
 * using a 10 ms timer.
 */
#include "tests/soak/SoakFigures.h"

#include <QFile>

#include <cstdio>

ProcessSample SampleProcess()
{
    ProcessSample s;
    QFile f(QStringLiteral("/proc/self/status"));
    // If the file cannot be opened, every field stays zero.
    if (!f.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // A line such as "VmRSS:   12345 kB" becomes single-spaced, so parts[1] is the figure in
        // kB.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "VmRSS:")
            s.RssKb = parts[1].toLongLong();
        else if (parts[0] == "VmHWM:")
            s.PeakRssKb = parts[1].toLongLong();
        else if (parts[0] == "Threads:")
            s.Threads = parts[1].toInt();
    }
    return s;
}

void SoakFigures::Set(const QString &Name, qint64 Value)
{
    // A name joins FOrder only the first time it is set, so Add or a later Set keeps its first
    // position.
    if (!FValues.contains(Name))
        FOrder << Name;
    FValues[Name] = Value;
}

void SoakFigures::Print() const
{
    for (const QString &name : FOrder)
        std::printf("%s: %lld\n", qPrintable(name), static_cast<long long>(FValues[name]));
    for (const QString &why : FFailures)
        std::printf("failed: %s\n", qPrintable(why));
    std::printf("result: %s\n", FFailures.isEmpty() ? "pass" : "FAIL");
    std::fflush(stdout);
}

LoopWatch::LoopWatch(QObject *parent) : QObject(parent)
{
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(10);
    // Each tick records the time since the last tick minus the 10 ms interval. A tick arriving 250
    // ms late records 240.
    connect(&FTimer, &QTimer::timeout, this,
            [this] { FMaxStall = std::max(FMaxStall, FSince.restart() - FTimer.interval()); });
    FSince.start();
    FTimer.start();
}

void RunLoopFor(int Ms)
{
    // Done never returns true, so the loop turns for the full Ms.
    RunLoopUntil([] { return false; }, Ms);
}
