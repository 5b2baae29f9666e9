#pragma once

#include "receiver/TRecvDataStruct.h"

#include <deque>

// The program-wide first-in first-out queue of received datagrams. It owns its records; the
// drain takes them from the front, the read handler appends at the back.
class TIntakeQueue
{
public:
    void Append(TRecvDataStruct Record);
    qsizetype Count() const { return static_cast<qsizetype>(FRecords.size()); }
    bool IsEmpty() const { return FRecords.empty(); }
    const TRecvDataStruct &At(qsizetype Index) const
    {
        return FRecords[static_cast<size_t>(Index)];
    }
    // Lets a listed record's bytes go at once; the record itself, with its times, stays until
    // it is removed. Letting a whole drain's bytes go at its end held the window for tens of
    // ms under a stream (a free per datagram, each touching memory long out of the cache).
    void ReleaseData(qsizetype Index) { FRecords[static_cast<size_t>(Index)].RData = QByteArray(); }
    // Releases the first N records.
    void RemoveFirst(qsizetype N);
    // Releases every record. Each clearing starts a new generation, so that a drain that runs
    // the event loop can tell that the records it counted are gone.
    void Clear();
    quint64 Generation() const { return FGeneration; }

    // How long the oldest record has waited, in ms; 0 when the queue is empty.
    qint64 OldestWaitMs() const;
    // The monotonic clock the records are stamped with, in ms.
    static qint64 NowMs();
    // The same clock in us, and what to add to it for the wall clock's time now (us since the
    // epoch).
    static qint64 NowUs();
    static qint64 WallClockOffsetUs();

    // Datagrams ever taken into the queue; for measurements.
    quint64 TakenTotal() const { return FTakenTotal; }

private:
    std::deque<TRecvDataStruct> FRecords;
    quint64 FTakenTotal = 0;
    quint64 FGeneration = 0;
};
