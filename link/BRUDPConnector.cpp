/*
 * Implements the UDP wrapper: a listener for general traffic and a command client for request and
 * answer exchanges with controllers, with exchanges serialised by a lock that is either a named
 * ExchangeLock, when one opens, or an in-object busy flag. SendUDPCmd, ReadChannelValue and
 * discovery each take the lock, reopen the command client only when its settings differ from what
 * they need, send, and then collect answers until a receive comes back empty. The count and
 * channel queries go through AskWithRetries, and GetChannels relies on the module count cached by
 * GetExpansionModuleCnt. A single StopSignal cuts short lock waits and pauses, and it is also
 * handed to the command client.
 */
#include "link/BRUDPConnector.h"

#include "link/ControllerAnswers.h"
#include "link/PacketCrc.h"
#include "platform/ExchangeLock.h"
#include "platform/Ipv4.h"
#include "platform/LocalAddresses.h"
#include "platform/NeighbourTable.h"
#include "platform/StopSignal.h"
#include "platform/VeloxError.h"

#include <QScopeGuard>

using namespace ControllerAnswers;

namespace {

// With Wait the named lock is awaited up to 10 s, without it only 2 ms; the busy-flag fallback
// polls 4999 times at 2 ms, which is also about 10 s.
constexpr int LockWaitMs = 10000;
constexpr int LockTryMs = 2;
constexpr int ReopenPauseMs = 100;
constexpr int AnswerBufferBytes = 1024;
constexpr int DiscoveryBufferBytes = 512;
constexpr int FirstDiscoveryWaitMs = 5000;
// Discovery waits 5 s for the first answer and 2 s after each new controller, so it ends 2 s after
// the last one answers.
constexpr int LaterDiscoveryWaitMs = 2000;
// Each empty receive uses up one of the three waits, so a channel read lasts at most three times
// TOut.
constexpr int ChannelValueWaits = 3;
constexpr int BaseUnitChannels = 6;
constexpr int QueryRetries = 3;

} // namespace

TUDPConnection::TUDPConnection()
    : FStop(std::make_unique<StopSignal>()), FUDPSrv(std::make_unique<UdpListener>()),
      FUDPClnt(std::make_unique<UdpClientSocket>())
{
    // The client gets the same stop signal, so Interrupt reaches its waits as well as the lock
    // waits and pauses.
    FUDPClnt->Stop = FStop.get();
    // The lock is named from IPSender and PortSender, which are always empty and 0 here: every
    // connection object of the user shares the one lock ":0".
    try {
        // If creating the lock throws or it does not open, the busy flag is used instead, and an
        // unopened lock object is dropped.
        FUDPMutex =
            std::make_unique<ExchangeLock>(QStringLiteral("%1:%2").arg(FIPSender).arg(FPortSender));
        FUseUDPMutex = FUDPMutex->IsOpen();
    } catch (...) {
        FUseUDPMutex = false;
    }
    if (!FUseUDPMutex)
        FUDPMutex.reset();
    // Goes through SetTOut rather than the field so that both endpoints receive the timeout.
    SetTOut(1500);
    FBuffSize = 1024;
    FExpansionModuleCnt = -1;
}

TUDPConnection::~TUDPConnection()
{
    FUDPSrv->Close();
    FUDPClnt->Close();
}

void TUDPConnection::SetTOut(int Value)
{
    // Zero or negative values are ignored: SetTOut(0) leaves the previous timeout, 1500 ms at
    // first.
    if (Value <= 0)
        return;
    FUDPClnt->ReceiveTimeout = Value;
    FUDPSrv->SetReceiveTimeout(Value);
    FTOut = Value;
}

QList<UdpSocketBinding> TUDPConnection::Bindings() const
{
    // An unconfigured listener (empty address and port 0) reports no binding at all.
    if (FUDPSrv->LocalIP().isEmpty() && FUDPSrv->LocalPort() == 0)
        return {};
    return {UdpSocketBinding{FUDPSrv->LocalIP(), FUDPSrv->LocalPort(), {}, 0}};
}

void TUDPConnection::Init()
{
    // Init leaves the listener closed and marked inactive; SetUDPConnActive(true) opens it.
    FActive = false;
    FUDPSrv->Close();

    FUDPSrv->SetBroadcastEnabled(FBroadcastEnable);
    FUDPSrv->SetBufferSize(FBuffSize);
    FUDPSrv->SetReceiveTimeout(FTOut);
    FUDPSrv->SetLocal(FIPSender, FPortSender);
    FUDPSrv->Bind();
    FUDPSrv->SetBroadcastEnabled(FBroadcastEnable);
    FUDPSrv->SetReadEvent(FUDPReceive);

    // The client is only configured here; PrepareCommandClient or Discover opens it when an
    // exchange needs it.
    FUDPClnt->Close();
    FUDPClnt->BoundIP = FIPSender;
    FUDPClnt->BoundPort = FPortSender;
    FUDPClnt->ReceiveTimeout = FTOut;
    FUDPClnt->Host = FIPReceiver;
    FUDPClnt->Port = FPortReceiver;
    FUDPClnt->IPv4 = true;
    FUDPClnt->BroadcastEnabled = false;
}

void TUDPConnection::SetUDPConnActive(bool Value)
{
    FActive = Value;
    if (Value)
        FUDPSrv->Open();
    else
        FUDPSrv->Close();
}

void TUDPConnection::Broadcast(const QString &Payload, quint16 APortRecv)
{
    QByteArray bytes;
    bytes.reserve(Payload.size());
    for (QChar c : Payload)
        bytes.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
    // Broadcasting is allowed only for this send and is set back to the configured value even when
    // SendTo throws.
    FUDPSrv->SetBroadcastEnabled(true);
    try {
        FUDPSrv->SendTo(QStringLiteral("255.255.255.255"), APortRecv, bytes);
    } catch (...) {
        FUDPSrv->SetBroadcastEnabled(FBroadcastEnable);
        throw;
    }
    FUDPSrv->SetBroadcastEnabled(FBroadcastEnable);
}

void TUDPConnection::SendBuffer(const QString &AHost, quint16 APort, const QByteArray &ABuffer)
{
    FUDPSrv->SendTo(AHost, APort, ABuffer);
}

int TUDPConnection::ReceiveBuffer(QByteArray &buff, QString &ClientIP, quint16 &ClientPort)
{
    return FUDPSrv->Receive(buff, ClientIP, ClientPort);
}

bool TUDPConnection::GetLocalIPList(QStringList &aList)
{
    try {
        for (const LocalIPv4 &a : LocalAddresses::List())
            aList << FormatIPv4(a.Address);
        return true;
    } catch (...) {
        return false;
    }
}

void TUDPConnection::ParseDelimited(QStringList &sl, const QString &value, const QString &delimiter)
{
    // An empty delimiter gives the whole value as the only element; otherwise "a,,b" split at ","
    // gives "a", "" and "b".
    if (delimiter.isEmpty()) {
        sl = QStringList{value};
        return;
    }
    sl = value.split(delimiter, Qt::KeepEmptyParts);
}

bool TUDPConnection::LockUDP(bool Wait)
{
    bool ok = false;
    if (FUseUDPMutex) {
        ok = FUDPMutex->Acquire(Wait ? LockWaitMs : LockTryMs, FStop.get());
    } else {
        // The loop stops early when Sleep returns false; without Wait the flag is checked once.
        for (int i = 0; Wait && FUDPBusy && i < 4999; ++i) {
            if (!FStop->Sleep(2))
                break;
        }
        ok = !FUDPBusy && !FStop->Raised();
    }
    // The flag is set in both modes, so UnlockUDP can clear it the same way.
    if (ok)
        FUDPBusy = true;
    return ok;
}

void TUDPConnection::UnlockUDP()
{
    FUDPBusy = false;
    if (FUseUDPMutex)
        FUDPMutex->Release();
}

void TUDPConnection::Interrupt()
{
    FStop->Raise();
}

void TUDPConnection::CloseCommandClient()
{
    FUDPClnt->Close();
}

void TUDPConnection::PrepareCommandClient(quint16 LocalPort, int Timeout)
{
    UdpClientSocket &c = *FUDPClnt;
    // The local address is compared as a number and only changed when both texts are addresses.
    const std::uint32_t wanted = InetAddr(FIPSender);
    const bool otherAddress = wanted != InvalidIPv4 && InetAddr(c.BoundIP) != InvalidIPv4 &&
                              wanted != InetAddr(c.BoundIP);
    // A client that is already open with matching settings is reused, which skips the close, the
    // pause and the reopen.
    if (c.Active() && !otherAddress && c.BoundPort == LocalPort && c.ReceiveTimeout == Timeout &&
        c.IPv4 && !c.BroadcastEnabled)
        return;
    c.Close();
    if (otherAddress)
        c.BoundIP = FormatIPv4(InetAddrHostOrder(FIPSender));
    c.BoundPort = LocalPort;
    c.ReceiveTimeout = Timeout;
    c.IPv4 = true;
    c.BroadcastEnabled = false;
    FStop->Sleep(ReopenPauseMs);
    c.Open();
}

bool TUDPConnection::SendUDPCmd(const QString &DestinationIP, const QByteArray &Command, int iTout,
                                QStringList &Answer, bool AppendCRC, bool CheckRespondIP)
{
    try {
        SetUDPConnActive(false);
    } catch (...) {
        // Closing the listener does not fail; the exchange never raises all the same.
    }
    if (!LockUDP(true))
        return false;
    // The guard releases the lock on every return, including after an exception has been caught
    // below.
    const auto unlock = qScopeGuard([this] { UnlockUDP(); });
    int count = 0;
    try {
        Answer.clear();
        QByteArray datagram = Command;
        // The CRC is added to a copy, so Command itself is left unchanged.
        if (AppendCRC)
            AppendCrc(datagram);
        PrepareCommandClient(CommandPort, iTout);
        FUDPClnt->SendBuffer(DestinationIP, CommandPort, datagram);
        // Each answer restarts the iTout wait, and the loop ends at the first empty receive;
        // answers from another port or address are skipped without being counted.
        while (!datagram.isEmpty()) {
            QByteArray answer;
            QString fromIP;
            quint16 fromPort = 0;
            if (FUDPClnt->ReceiveBuffer(answer, fromIP, fromPort, iTout, AnswerBufferBytes) == 0)
                break;
            if (fromPort != CommandPort || (CheckRespondIP && fromIP != DestinationIP))
                continue;
            Answer << CommandAnswerLine(answer, AppendCRC);
            ++count;
        }
    } catch (...) {
        // A failure reports false, although Answer may still hold the lines gathered before it.
        count = 0;
    }
    return count > 0;
}

int TUDPConnection::FindLocalVelox(QStringList *listIP)
{
    return Discover(listIP, true);
}

int TUDPConnection::GetVeloxBasicInfoList(QStringList *listIP)
{
    return Discover(listIP, false);
}

int TUDPConnection::Discover(QStringList *listIP, bool Broadcast)
{
    if (listIP != nullptr)
        listIP->clear();
    int count = 0;
    QStringList seen;
    if (!LockUDP(true))
        return 0;
    // Releasing the lock and closing the client here frees port 23 even when Open or SendBuffer
    // raises.
    const auto release = qScopeGuard([this] {
        UnlockUDP();
        FUDPClnt->Close();
    });
    UdpClientSocket &c = *FUDPClnt;
    c.Close();
    c.ReceiveTimeout = FirstDiscoveryWaitMs;
    c.BoundIP = FIPSender;
    c.BoundPort = DiscoveryPort;
    c.IPv4 = true;
    c.Host = Broadcast ? QStringLiteral("255.255.255.255") : FIPReceiver;
    c.BroadcastEnabled = Broadcast;
    c.Port = DiscoveryPort;
    FStop->Sleep(ReopenPauseMs);
    c.Open();
    c.SendBuffer(DiscoveryRequest());
    for (;;) {
        QByteArray answer;
        QString fromIP;
        quint16 fromPort = 0;
        try {
            // A timeout, or any datagram of three bytes or fewer, ends the discovery.
            if (c.ReceiveBuffer(answer, fromIP, fromPort, c.ReceiveTimeout, DiscoveryBufferBytes) <=
                3)
                break;
        } catch (...) {
            break;
        }
        // Unrecognised answers and repeats from an address already seen are skipped and leave the
        // wait unchanged.
        if (!IsDiscoveryAnswer(answer) || seen.contains(fromIP))
            continue;
        seen << fromIP;
        ++count;
        c.ReceiveTimeout = LaterDiscoveryWaitMs;
        DiscoveryEntry entry;
        entry.IP = fromIP;
        // GetMacAdress rewrites the text in place; on failure entry.MAC keeps its default.
        QString mac = fromIP;
        if (GetMacAdress(mac))
            entry.MAC = mac;
        entry.Info = InformationText(answer);
        entry.Word = ThirdWord(entry.Info);
        if (listIP != nullptr)
            listIP->append(entry.Line());
    }
    return count;
}

std::optional<QString> TUDPConnection::AskWithRetries(const QString &DestIP,
                                                      const QByteArray &Command, int MaxRetry)
{
    QStringList answer;
    // Each attempt is a full exchange with the CRC trailer and the sender check, using TOut; a
    // MaxRetry of 0 or below gives nullopt at once.
    for (int i = 0; i < MaxRetry; ++i) {
        if (SendUDPCmd(DestIP, Command, FTOut, answer, true, true))
            return answer.value(0);
    }
    return std::nullopt;
}

int TUDPConnection::GetExpansionModuleCnt(const QString &DestIP, int MaxRetry)
{
    // An unanswered question leaves what was known; an answer, parsed or not, replaces it.
    const std::optional<QString> line = AskWithRetries(DestIP, ModuleCountCommand(), MaxRetry);
    if (!line)
        return -1;
    // An answer that does not parse stores -1, so GetChannels asks again the next time.
    FExpansionModuleCnt = ModuleCount(*line).value_or(-1);
    return FExpansionModuleCnt;
}

int TUDPConnection::GetChannelCnt(const QString &DestIP, int ModuleIdx, int MaxRetry)
{
    const std::optional<QString> line =
        AskWithRetries(DestIP, ChannelCountCommand(ModuleIdx), MaxRetry);
    if (!line)
        return -1;
    // A parse failure gives 0, which keeps it apart from -1 for no answer.
    return NumberBeforeEquals(*line).value_or(0);
}

int TUDPConnection::GetChannels(QStringList &inoutList)
{
    // Asked only while the count is unknown; if it stays -1, no modules are added and the result
    // is 6. With two modules answering 8 and 4, the list gets "6", "8", "4" and 18 is returned.
    if (FExpansionModuleCnt < 0)
        GetExpansionModuleCnt(FIPReceiver, QueryRetries);
    inoutList << QString::number(BaseUnitChannels);
    int sum = BaseUnitChannels;
    for (int module = 1; module <= FExpansionModuleCnt; ++module) {
        const int channels = GetChannelCnt(FIPReceiver, module, QueryRetries);
        inoutList << QString::number(channels);
        sum += channels;
    }
    return sum;
}

int TUDPConnection::ReadChannelValue(const QByteArray &ValueID, QByteArray &ValueStr,
                                     bool valueSample)
{
    Q_UNUSED(valueSample)
    // The channel is read from the request as the caller wrote it: with the trailer appended
    // the text after the last "x" would no longer be a number.
    const std::optional<int> requested = ControllerAnswers::RequestedChannel(ValueID);
    // Cleared first so that no earlier success is still reported after a failure.
    FAnsValid = false;
    if (!requested) {
        ValueStr.clear();
        return 1;
    }
    try {
        PrepareCommandClient(FPortSender, FTOut);
    } catch (...) {
        ValueStr.clear();
        return 1;
    }
    QByteArray request = ValueID;
    AppendCrc(request);
    // Stored before sending; the matching answer is recognised against it below.
    FRequestedChannel = *requested;
    if (!LockUDP(true))
        return 1;
    const auto unlock = qScopeGuard([this] { UnlockUDP(); });
    try {
        FUDPClnt->SendBuffer(FIPReceiver, FPortReceiver, request);
        for (int wait = 0; wait < ChannelValueWaits; ++wait) {
            QByteArray answer;
            QString fromIP;
            quint16 fromPort = 0;
            if (FUDPClnt->ReceiveBuffer(answer, fromIP, fromPort, FTOut, AnswerBufferBytes) == 0)
                continue;
            // A datagram from any other address or port ends the waiting altogether.
            if (fromIP.compare(FIPReceiver, Qt::CaseInsensitive) != 0 || fromPort != FPortReceiver)
                break;
            if (fromIP == QLatin1String("127.0.0.1") || fromIP == FIPSender || !VerifyCrc(answer))
                continue;
            // Drops the last two bytes, the trailer that VerifyCrc has just checked.
            const QByteArray text = answer.chopped(2);
            const std::optional<int> channel = NumberBeforeEquals(QString::fromLatin1(text));
            // Caught below: the read returns 1 with ValueStr cleared.
            if (!channel)
                throw VeloxError(QStringLiteral("Channel value answer without a channel number"));
            const QByteArray value = ValueAfterEquals(text);
            // A channel outside the arrays is not stored but can still be the answer that was
            // asked for.
            if (*channel >= 0 && *channel < FChannelArrSize) {
                FChannelVal[*channel] = value;
                FChannelTime[*channel] = QDateTime::currentDateTime();
            }
            // Answer numbers are 100 below the requested channel, so a request for 105 is matched
            // by an answer numbered 5.
            if (*channel + 100 == FRequestedChannel) {
                FAnsValid = true;
                ValueStr = value;
                return 0;
            }
        }
    } catch (...) {
        FAnsValid = false;
        ValueStr.clear();
    }
    return 1;
}

void TUDPConnection::InitResponseArray(int numChannels)
{
    if (numChannels <= 0)
        return;
    // Entries below the new size are kept, and new ones start as empty values and null times.
    FChannelVal.resize(numChannels);
    FChannelTime.resize(numChannels);
    FChannelArrSize = numChannels;
}

QByteArray TUDPConnection::GetChannelVal(int Index) const
{
    return Index >= 0 && Index < FChannelArrSize ? FChannelVal[Index] : QByteArray();
}

QDateTime TUDPConnection::GetChannelDT(int Index) const
{
    return Index >= 0 && Index < FChannelArrSize ? FChannelTime[Index] : QDateTime();
}

bool TUDPConnection::GetMacAdress(QString &IPAddress)
{
    const std::uint32_t ip = InetAddrHostOrder(IPAddress);
    // An address that converts to 0 is refused before the neighbour table is consulted.
    if (ip == 0)
        return false;
    try {
        const std::optional<QString> mac = NeighbourTable::HardwareAddress(ip);
        if (mac)
            IPAddress = *mac;
        return mac.has_value();
    } catch (...) {
        return false;
    }
}
