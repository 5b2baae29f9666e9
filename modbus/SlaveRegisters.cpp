/*
 * Keeps register values in a vector indexed from FFirst that grows on demand, with one mutex
 * guarding every member. The public methods take the lock and then call Store or Load, which
 * assume it is already held. Writes through WriteRegisters also add their register numbers to
 * FChanged. Changed is emitted only on the first write of a batch, and TakeChanged swaps the
 * collection out.
 */
#include "modbus/SlaveRegisters.h"

#include <algorithm>

TSlaveRegisters::TSlaveRegisters(QObject *parent) : QObject(parent) {}

void TSlaveRegisters::SetBounds(int First, int Last)
{
    std::lock_guard lock(FLock);
    FFirst = First;
    FLast = Last;
    FChanged.clear();
}

int TSlaveRegisters::First() const
{
    std::lock_guard lock(FLock);
    return FFirst;
}

int TSlaveRegisters::Last() const
{
    std::lock_guard lock(FLock);
    return FLast;
}

bool TSlaveRegisters::Store(int r, quint16 v)
{
    // The caller holds FLock.
    if (r < FFirst || r > FLast)
        return false;
    const auto i = static_cast<size_t>(r - FFirst);
    // Example: with FFirst 100 and an empty array, r 105 gives i 5. The array then grows to 12
    // elements, and the new slots are 0.
    if (i >= FRegisterValues.size())
        FRegisterValues.resize(2 * i + 2, 0);
    FRegisterValues[i] = v;
    return true;
}

quint16 TSlaveRegisters::Load(int r) const
{
    if (r < FFirst || r > FLast)
        return 0;
    const auto i = static_cast<size_t>(r - FFirst);
    if (i >= FRegisterValues.size())
        return 0;
    return static_cast<quint16>(std::clamp<qint32>(FRegisterValues[i], 0, 65535));
}

bool TSlaveRegisters::SetSlaveRegister(int r, quint16 v)
{
    std::lock_guard lock(FLock);
    return Store(r, v);
}

quint16 TSlaveRegisters::GetSlaveRegister(int r) const
{
    std::lock_guard lock(FLock);
    return Load(r);
}

QList<int> TSlaveRegisters::TakeChanged()
{
    QSet<int> changed;
    {
        std::lock_guard lock(FLock);
        // The swap is done under the lock and leaves the collection empty, so the next write
        // raises Changed again. Sorting happens after the lock is released.
        changed.swap(FChanged);
    }
    QList<int> out(changed.begin(), changed.end());
    std::sort(out.begin(), out.end());
    return out;
}

void TSlaveRegisters::ReadHoldingRegisters(int First, int Count, quint16 *Values)
{
    std::lock_guard lock(FLock);
    // Any register outside the bounds reads as 0, through Load.
    for (int i = 0; i < Count; ++i)
        Values[i] = Load(First + i);
}

void TSlaveRegisters::WriteRegisters(int First, int Count, const quint16 *Values)
{
    bool notify = false;
    {
        std::lock_guard lock(FLock);
        for (int i = 0; i < Count; ++i) {
            if (Store(First + i, Values[i])) {
                // Only the write that finds the collection empty raises the signal. For example,
                // writes to 5 and 6 into an empty set notify once.
                notify = notify || FChanged.isEmpty();
                FChanged.insert(First + i);
            }
        }
    }
    // The signal is emitted after the lock is released. A receiver called directly can then call
    // TakeChanged without deadlocking on the non-recursive mutex.
    if (notify)
        emit Changed();
}
