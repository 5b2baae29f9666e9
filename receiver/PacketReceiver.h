#pragma once

#include "receiver/IntakeQueue.h"
#include "receiver/PacketListModel.h"
#include "receiver/ReceiverStatistics.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>

class ISHMemNotifications;

// The receiver's state and rules, apart from its window: the intake queue, the packet list, the
// list of peer addresses, the packet counter and the shared memory image, and what decides
// whether a datagram is queued and whether it is listed.
class TPacketReceiver
{
public:
    static constexpr int SharedMemorySize = 3072;
    static constexpr const char *KeepAliveText = "BRTallyport Broadcast Keepalive Packet";

    TPacketReceiver();

    TIntakeQueue Queue;
    PacketListModel List;
    QStringList PeerAddresses; // senders of listed packets, in order of first appearance
    int PacketCounter = 0;     // number of the last listed packet
    QByteArray SharedMemoryImage;
    // What the listener took and what became of it, since listening started.
    TReceiverStatistics Statistics;
    QString CSVDelimiter;
    bool AppUpdateEnabled = false;

    // The MAC look-up of listed packets; the kernel's neighbour table unless replaced.
    std::function<bool(QString &)> MacLookup;

    // The open shared memory window, if any, and what it is told.
    void SetSHMemWindow(QObject *Window, ISHMemNotifications *Handler);
    bool SHMemWindowOpen() const { return !FSHMemWindow.isNull(); }

    // The read handler's decision: false for the listener's own broadcast coming back (sender
    // address and port equal the binding's local address and port); else queues a copy.
    bool TakeDatagram(const QByteArray &Data, const UdpSocketBinding &Binding);

    struct ListingOptions
    {
        QString LocalIP; // the address chosen in the window
        bool CheckCRC = false;
        bool DataAsString = true;
    };
    // Lists one datagram, or drops it; true when a row was added. ArrivedUs: when it arrived,
    // us since the epoch (0: now).
    bool AddPacketRow(const QByteArray &Data, const QString &SenderIP, quint16 SenderPort,
                      const ListingOptions &Options, qint64 ArrivedUs = 0);

    // Within one drain the MAC address of a sender is looked up once.
    void BeginDrain();
    void EndDrain();

    // Empties the list and sets the counter to 0; queue and peers stay.
    void ClearList();

    // Whether a datagram is the keep-alive text (up to its first zero byte, in any case).
    static bool IsKeepAlive(const unsigned char *Data, qsizetype Length);

private:
    QString MacOf(const QString &SenderIP);

    QPointer<QObject> FSHMemWindow;
    ISHMemNotifications *FSHMemHandler = nullptr;
    bool FDraining = false;
    QHash<QString, QString> FMacCache;
    // The last sender of the drain and its MAC address: a stream comes from a few senders, and
    // hashing the address text per row costs more than comparing it with the last one.
    QString FMacLastIP;
    QString FMacLast;
    bool FMacLastValid = false;
    // An address parsed from the text it was last given, parsed again only when the text
    // changes: the window's local address, and the sender's, as rows come in runs from one.
    struct ParsedAddress
    {
        std::uint32_t Of(const QString &Text);

    private:
        QString FText;
        std::uint32_t FValue = 0;
        bool FParsed = false;
    };
    ParsedAddress FLocalIP;
    ParsedAddress FSenderIP;
    QString FLastPeerIP; // the address text the last queued datagram's record holds
};
