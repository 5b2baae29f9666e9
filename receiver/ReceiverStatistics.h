#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <vector>

// What the receiver has seen since listening started: datagrams the listener took, what the
// list made of them, the kernel's drops on the listening sockets, and a row per sender.
//
// It lives on the thread that owns the receiver and is counted there, where the read handler
// and the drain already run: no lock, and per datagram only a few additions once the sender's
// row is found (the last sender is remembered, a burst from one sender skips the look-up).
// Times are on the intake queue's monotonic clock in ms; the view turns them into wall time.
class TReceiverStatistics
{
public:
    enum class NotListed
    {
        KeepAlive,   // the keep-alive text other instances broadcast
        OwnDatagram, // from this machine: the listener's own broadcast, loopback, the local address
        Empty,       // no bytes, or one space
    };

    // Rates are kept in slots of RateSlotMs: enough of them to cover the last RateWindowMs from
    // any point within the newest slot.
    static constexpr int RateSlotMs = 250;
    static constexpr int RateWindowMs = 5000;
    static constexpr int RateSlots = RateWindowMs / RateSlotMs + 1;

    // Senders beyond this many (a flood with changing source ports, say) are counted together
    // in one last row, whose Address is empty, so the table cannot grow without bound.
    static constexpr int MaxSenders = 10000;

    struct Sender
    {
        QString Address;
        quint16 Port = 0;
        QString Mac; // as the list's look-up found it; empty until a datagram is listed
        quint64 Datagrams = 0;
        quint64 Bytes = 0;
        quint64 BadChecksums = 0;
        qint64 FirstSeenMs = 0;
        qint64 LastSeenMs = 0;
        // Datagrams per slot; slot s is at index s % RateSlots while s > NewestSlot - RateSlots.
        std::array<quint32, RateSlots> Slots{};
        qint64 NewestSlot = 0;

        bool IsOthers() const { return Address.isEmpty(); }
    };

    struct Totals
    {
        quint64 Received = 0;
        quint64 Listed = 0;
        quint64 KeepAlives = 0;
        quint64 OwnDatagrams = 0;
        quint64 Empty = 0;
        quint64 BadChecksums = 0;
        quint64 KernelDrops = 0;

        quint64 NotListed() const { return KeepAlives + OwnDatagrams + Empty; }
    };

    TReceiverStatistics();

    // A datagram the listener handed over, at ArrivedMs.
    void CountReceived(const QString &Address, quint16 Port, qsizetype Bytes, qint64 ArrivedMs)
    {
        Sender *s = FindLast(Address, Port);
        if (s == nullptr)
            s = Row(Address, Port, true);
        ++FTotals.Received;
        if (s->Datagrams++ == 0)
            s->FirstSeenMs = ArrivedMs;
        s->LastSeenMs = ArrivedMs;
        s->Bytes += static_cast<quint64>(Bytes);
        const qint64 slot = ArrivedMs / RateSlotMs;
        if (slot != s->NewestSlot)
            Advance(*s, slot);
        ++s->Slots[static_cast<size_t>(slot % RateSlots)];
    }
    void CountNotListed(NotListed Reason);
    // A listed datagram, with the MAC address the list shows and its checksum verdict.
    void CountListed(const QString &Address, quint16 Port, const QString &Mac, bool BadChecksum);

    // The drops the kernel counts on the sockets open now, as they stand.
    void SetSocketDrops(quint64 Drops);
    // The sockets are closing: their drops stay counted.
    void SocketsClosed();

    // Back to nothing seen: a new listening period.
    void Reset();

    const Totals &Counts() const { return FTotals; }
    const std::vector<Sender> &Senders() const { return FSenders; }
    // Datagrams per second of S over the RateWindowMs up to NowMs. Of the slot the window
    // begins in, the part inside the window counts: exact for a steady stream.
    static double RatePerSecond(const Sender &S, qint64 NowMs);

private:
    Sender *FindLast(const QString &Address, quint16 Port)
    {
        if (FLast < FSenders.size()) {
            Sender &s = FSenders[FLast];
            if (s.Port == Port && s.Address == Address)
                return &s;
        }
        return nullptr;
    }
    // The row of a sender; Create makes one (or picks the others' row when the table is full),
    // otherwise nullptr when there is none.
    Sender *Row(const QString &Address, quint16 Port, bool Create);
    static void Advance(Sender &S, qint64 Slot);

    struct Key
    {
        QString Address;
        quint16 Port;
        bool operator==(const Key &o) const { return Port == o.Port && Address == o.Address; }
    };
    friend size_t qHash(const Key &K, size_t Seed) { return qHashMulti(Seed, K.Address, K.Port); }

    Totals FTotals;
    quint64 FDropsOfClosedSockets = 0;
    std::vector<Sender> FSenders;
    QHash<Key, size_t> FIndex;
    size_t FLast = 0;
};
