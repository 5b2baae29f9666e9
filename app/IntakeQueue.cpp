/*
 * Keeps received records in arrival order in a deque; every Append adds to a running total that
 * removing records never lowers.
 */
#include "app/IntakeQueue.h"

#include <algorithm>

void TIntakeQueue::Append(TRecvDataStruct Record)
{
    FRecords.push_back(std::move(Record));
    ++FTakenTotal;
}

void TIntakeQueue::RemoveFirst(qsizetype N)
{
    // N is clamped into 0..Count(), so asking to remove 5 of 3 records removes 3, and a negative N
    // removes none.
    const auto n = static_cast<size_t>(std::clamp<qsizetype>(N, 0, Count()));
    FRecords.erase(FRecords.begin(), FRecords.begin() + static_cast<std::ptrdiff_t>(n));
    if (FRecords.empty())
        std::deque<TRecvDataStruct>().swap(FRecords); // give the memory of a large burst back
}

void TIntakeQueue::Clear()
{
    std::deque<TRecvDataStruct>().swap(FRecords);
    ++FGeneration;
}
