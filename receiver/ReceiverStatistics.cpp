/*
 * Keeps the receiver's counters: totals of listed and unlisted datagrams, and per sender (address
 * and port) a row with its checksum faults, MAC and a ring of time slots from which a recent rate
 * is read. Rows live in a vector found through a hash index, and FLast holds the index of the row
 * used last. Once MaxSenders rows exist, the last row becomes a catch-all for every further
 * sender. Kernel drops add up across listening sessions until Reset.
 */
#include "receiver/ReceiverStatistics.h"

#include <algorithm>

TReceiverStatistics::TReceiverStatistics()
{
    // Pointers that Row hands out stay valid only until the vector grows; the first 64 rows need
    // no reallocation.
    FSenders.reserve(64);
}

TReceiverStatistics::Sender *TReceiverStatistics::Row(const QString &Address, quint16 Port,
                                                      bool Create)
{
    const auto it = FIndex.constFind(Key{Address, Port});
    if (it != FIndex.constEnd()) {
        FLast = it.value();
        return &FSenders[FLast];
    }
    if (!Create)
        return nullptr;
    // The catch-all takes over the last real sender: its index entry goes, so a later lookup of
    // that address lands here too, and its counts stay merged in.
    if (FSenders.size() >= static_cast<size_t>(MaxSenders)) {
        // The last row takes every further sender; it has no address of its own.
        FLast = FSenders.size() - 1;
        Sender &others = FSenders[FLast];
        if (!others.IsOthers()) {
            FIndex.remove(Key{others.Address, others.Port});
            others.Address.clear();
            others.Port = 0;
            others.Mac.clear();
        }
        return &others;
    }
    FLast = FSenders.size();
    Sender s;
    s.Address = Address;
    s.Port = Port;
    FSenders.push_back(std::move(s));
    FIndex.insert(Key{Address, Port}, FLast);
    return &FSenders[FLast];
}

void TReceiverStatistics::Advance(Sender &S, qint64 Slot)
{
    if (Slot < S.NewestSlot)
        return; // the clock never runs back; a stamp from before the newest goes to that slot
    // A gap of a whole ring or more leaves no slot in use; otherwise only the slots after the old
    // newest up to Slot are cleared, each taken modulo RateSlots.
    if (Slot - S.NewestSlot >= RateSlots) {
        S.Slots.fill(0);
    } else {
        for (qint64 k = S.NewestSlot + 1; k <= Slot; ++k)
            S.Slots[static_cast<size_t>(k % RateSlots)] = 0;
    }
    S.NewestSlot = Slot;
}

double TReceiverStatistics::RatePerSecond(const Sender &S, qint64 NowMs)
{
    if (S.Datagrams == 0)
        return 0;
    const qint64 start = NowMs - RateWindowMs; // the window is (start, NowMs]
    const qint64 first = start / RateSlotMs;
    // The slots of the window that the row still holds.
    const qint64 from = std::max(first, S.NewestSlot - RateSlots + 1);
    const qint64 to = std::min(NowMs / RateSlotMs, S.NewestSlot);
    double sum = 0;
    for (qint64 k = from; k <= to; ++k) {
        // The oldest slot counts only for its part inside the window: when start lies a quarter of
        // a slot before that slot's end, its datagrams count at 0.25.
        const double inside =
            k == first ? static_cast<double>((k + 1) * RateSlotMs - start) / RateSlotMs : 1.0;
        sum += inside * S.Slots[static_cast<size_t>(k % RateSlots)];
    }
    return sum * 1000.0 / RateWindowMs;
}

void TReceiverStatistics::CountNotListed(NotListed Reason)
{
    switch (Reason) {
    case NotListed::KeepAlive:
        ++FTotals.KeepAlives;
        break;
    case NotListed::OwnDatagram:
        ++FTotals.OwnDatagrams;
        break;
    case NotListed::Empty:
        ++FTotals.Empty;
        break;
    }
}

void TReceiverStatistics::CountListed(const QString &Address, quint16 Port, const QString &Mac,
                                      bool BadChecksum)
{
    ++FTotals.Listed;
    if (BadChecksum)
        ++FTotals.BadChecksums;
    // Rows listed without passing the listener (the window's own AddPacketRow) have no sender row.
    Sender *s = FindLast(Address, Port);
    if (s == nullptr)
        s = Row(Address, Port, false);
    if (s == nullptr)
        return;
    if (BadChecksum)
        ++s->BadChecksums;
    if (!Mac.isEmpty() && !s->IsOthers() && s->Mac != Mac)
        s->Mac = Mac;
}

void TReceiverStatistics::SetSocketDrops(quint64 Drops)
{
    // The earlier sockets' drops are kept apart because a new socket's counter starts again;
    // SocketsClosed folds the latest total into them.
    FTotals.KernelDrops = FDropsOfClosedSockets + Drops;
}

void TReceiverStatistics::SocketsClosed()
{
    FDropsOfClosedSockets = FTotals.KernelDrops;
}

void TReceiverStatistics::Reset()
{
    FTotals = {};
    FDropsOfClosedSockets = 0;
    FSenders.clear();
    FIndex.clear();
    FLast = 0;
}
