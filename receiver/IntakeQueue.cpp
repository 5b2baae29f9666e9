/*
 * Keeps received datagrams in a deque, stamped on arrival with one steady-clock read in
 * microseconds and the same value in milliseconds. The drain reads the oldest stamp through
 * OldestWaitMs, and exports turn stamps into wall time with WallClockOffsetUs.
 */
#include "receiver/IntakeQueue.h"

#include <algorithm>
#include <chrono>

qint64 TIntakeQueue::NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 TIntakeQueue::NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 TIntakeQueue::WallClockOffsetUs()
{
    using namespace std::chrono;
    // Taken at call time: adding it to ArrivedUs gives the wall time of arrival as the system
    // clock stands now.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() - NowUs();
}

qint64 TIntakeQueue::OldestWaitMs() const
{
    // Clamped at 0 so a stamp that reads later than now yields no negative wait.
    return FRecords.empty() ? 0 : std::max<qint64>(0, NowMs() - FRecords.front().ArrivedMs);
}

void TIntakeQueue::Append(TRecvDataStruct Record)
{
    // One clock read per datagram serves the drain's bound and the exports' time stamps.
    Record.ArrivedUs = NowUs();
    Record.ArrivedMs = Record.ArrivedUs / 1000;
    FRecords.push_back(std::move(Record));
    ++FTakenTotal;
}

void TIntakeQueue::RemoveFirst(qsizetype N)
{
    // A negative N removes nothing; one above Count removes everything.
    const auto n = static_cast<size_t>(std::clamp<qsizetype>(N, 0, Count()));
    FRecords.erase(FRecords.begin(), FRecords.begin() + static_cast<std::ptrdiff_t>(n));
    if (FRecords.empty())
        std::deque<TRecvDataStruct>().swap(FRecords); // give the memory of a large burst back
}

void TIntakeQueue::Clear()
{
    std::deque<TRecvDataStruct>().swap(FRecords);
    // A drain that counted records before this call sees a new generation and knows they are gone.
    ++FGeneration;
}
