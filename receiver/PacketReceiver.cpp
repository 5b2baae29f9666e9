#include "receiver/PacketReceiver.h"

#include "common/AddressHelpers.h"
#include "link/PacketCrc.h"
#include "platform/Ipv4.h"
#include "receiver/SHMemNotifications.h"

#include <QDateTime>
#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <string>

TPacketReceiver::TPacketReceiver()
    : SharedMemoryImage(SharedMemorySize, '\0'), MacLookup(LookupMacAddress)
{}

void TPacketReceiver::SetSHMemWindow(QObject *Window, ISHMemNotifications *Handler)
{
    FSHMemWindow = Window;
    FSHMemHandler = Window ? Handler : nullptr;
}

bool TPacketReceiver::TakeDatagram(const QByteArray &Data, const UdpSocketBinding &Binding)
{
    if (Binding.PeerPort == Binding.Port && CompareIPv4(Binding.PeerIP, Binding.IP) == 0) {
        Statistics.CountReceived(Binding.PeerIP, Binding.PeerPort, Data.size(),
                                 TIntakeQueue::NowMs());
        Statistics.CountNotListed(TReceiverStatistics::NotListed::OwnDatagram);
        return false;
    }
    TRecvDataStruct record{Data, Binding};
    // The queued records share one copy of the sender's address text. A copy per record would
    // be freed by the thousand at the end of a drain, and the allocator sorts such a pile of
    // small freed blocks all at once at its next large allocation: tens of ms in which the
    // window does not answer. (The listener hands a run of datagrams from one sender one text
    // already; a binding made elsewhere brings a copy of its own.)
    if (record.RBinding.PeerIP == FLastPeerIP)
        record.RBinding.PeerIP = FLastPeerIP;
    else
        FLastPeerIP = Binding.PeerIP;
    Queue.Append(std::move(record));
    Statistics.CountReceived(Binding.PeerIP, Binding.PeerPort, Data.size(),
                             Queue.At(Queue.Count() - 1).ArrivedMs);
    return true;
}

std::uint32_t TPacketReceiver::ParsedAddress::Of(const QString &Text)
{
    if (!FParsed || Text != FText) {
        FText = Text;
        FValue = InetAddrHostOrder(Text);
        FParsed = true;
    }
    return FValue;
}

bool TPacketReceiver::IsKeepAlive(const unsigned char *Data, qsizetype Length)
{
    // The datagram's text, up to its first zero byte, in any case. Every character of the text
    // takes at least one byte, and pure ASCII compares byte by byte, so that almost no datagram
    // is decoded only to be told apart; any other byte goes the long way, case folding and all.
    const void *zero = std::memchr(Data, 0, static_cast<size_t>(Length));
    const qsizetype n = zero ? static_cast<const unsigned char *>(zero) - Data : Length;
    constexpr auto wanted = static_cast<qsizetype>(std::char_traits<char>::length(KeepAliveText));
    if (n < wanted)
        return false;
    const auto *text = reinterpret_cast<const char *>(Data);
    if (std::all_of(Data, Data + n, [](unsigned char c) { return c < 0x80; }))
        return n == wanted && qstrnicmp(text, KeepAliveText, static_cast<size_t>(wanted)) == 0;
    return QString::fromUtf8(text, n).compare(QLatin1String(KeepAliveText), Qt::CaseInsensitive) ==
           0;
}

void TPacketReceiver::BeginDrain()
{
    FDraining = true;
    FMacCache.clear();
    FMacLastValid = false;
}

void TPacketReceiver::EndDrain()
{
    FDraining = false;
    FMacCache.clear();
    FMacLastValid = false;
}

QString TPacketReceiver::MacOf(const QString &SenderIP)
{
    if (FDraining) {
        if (FMacLastValid && SenderIP == FMacLastIP)
            return FMacLast;
        const auto it = FMacCache.constFind(SenderIP);
        if (it != FMacCache.constEnd()) {
            FMacLastIP = SenderIP;
            FMacLast = it.value();
            FMacLastValid = true;
            return FMacLast;
        }
    }
    QString text = SenderIP;
    QString mac = MacLookup && MacLookup(text) ? text : QString();
    if (FDraining) {
        FMacCache.insert(SenderIP, mac);
        FMacLastIP = SenderIP;
        FMacLast = mac;
        FMacLastValid = true;
    }
    return mac;
}

bool TPacketReceiver::AddPacketRow(const QByteArray &Data, const QString &SenderIP,
                                   quint16 SenderPort, const ListingOptions &Options,
                                   qint64 ArrivedUs)
{
    const qsizetype len = Data.size();
    const auto *b = reinterpret_cast<const unsigned char *>(Data.constData());
    // A parse costs about as much as the rest of listing the row: the sender's address is
    // parsed when it differs from the last row's. Equal parses are what CompareIPv4 calls equal.
    const std::uint32_t sender = FSenderIP.Of(SenderIP);
    const bool local = sender == 0x7F000001U || sender == FLocalIP.Of(Options.LocalIP);
    if (len == 0 || (len == 1 && b[0] == 0x20)) {
        Statistics.CountNotListed(TReceiverStatistics::NotListed::Empty);
        return false;
    }

    // Shared memory datagram: every datagram of more than 10 bytes from another machine counts
    // as one while the shared memory window is open.
    const bool shmem = SHMemWindowOpen();
    quint16 start = 0;
    quint16 count = 0;
    if (!local && len > 10 && shmem) {
        start = static_cast<quint16>(b[6] + 256 * b[7]);
        count = static_cast<quint16>(b[8] + 256 * b[9]);
        // Only what the datagram really carries is copied.
        if (start + count <= SharedMemorySize - 1 && count >= 1 && len >= 10 + count)
            std::memcpy(SharedMemoryImage.data() + start, b + 10, count);
    }

    if (local) {
        Statistics.CountNotListed(TReceiverStatistics::NotListed::OwnDatagram);
        return false;
    }
    if (IsKeepAlive(b, len)) {
        Statistics.CountNotListed(TReceiverStatistics::NotListed::KeepAlive);
        return false;
    }

    if (!PeerAddresses.contains(SenderIP)) {
        PeerAddresses.append(SenderIP);
        if (shmem) {
            ISHMemNotifications *h = FSHMemHandler;
            QMetaObject::invokeMethod(
                FSHMemWindow.data(), [h] { h->WMPeerListGrew(); }, Qt::QueuedConnection);
        }
    }
    ++PacketCounter;
    if (shmem) {
        ISHMemNotifications *h = FSHMemHandler;
        const quint32 lParam = (static_cast<quint32>(count) << 16) | start;
        QMetaObject::invokeMethod(
            FSHMemWindow.data(), [h, lParam] { h->WMImageRangeChanged(lParam); },
            Qt::QueuedConnection);
    }

    PacketListModel::NewRow row;
    row.TimeMs = QDateTime::currentMSecsSinceEpoch();
    row.ArrivedUs = ArrivedUs;
    row.Sender = SenderIP;
    row.Port = SenderPort;
    row.Mac = MacOf(SenderIP);
    row.TextInColumn4 = Options.DataAsString;
    row.Data = Data.constData();
    row.Length = len;
    if (Options.CheckCRC) {
        if (len == 1) {
            row.CrcOk = false;
        } else {
            row.Length = len - 2; // the trailer is never shown
            row.CrcTrailer = true;
            row.CrcOk = VerifyCrc(Data.constData(), len);
        }
    }
    List.Append(row);
    Statistics.CountListed(SenderIP, SenderPort, row.Mac, Options.CheckCRC && !row.CrcOk);
    return true;
}

void TPacketReceiver::ClearList()
{
    List.Clear();
    PacketCounter = 0;
}
