#pragma once

#include "link/UdpClientSocket.h"
#include "link/UdpListener.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class ExchangeLock;
class StopSignal;

enum class TIPVersion
{
    IPv4,
    IPv6
};

// The program's one UDP wrapper: the listener bound to the chosen local address and port, from
// which every datagram is also sent, and the command client for exchanges with controllers.
// "Sender" names this machine's side, "Receiver" the controller's.
class TUDPConnection
{
public:
    using TUDPReadEvent = UdpListener::ReadEvent;

    TUDPConnection();          // Create
    virtual ~TUDPConnection(); // Destroy
    TUDPConnection(const TUDPConnection &) = delete;
    TUDPConnection &operator=(const TUDPConnection &) = delete;

    quint16 PortSender() const { return FPortSender; }
    void SetPortSender(quint16 v) { FPortSender = v; }
    quint16 PortReceiver() const { return FPortReceiver; }
    void SetPortReceiver(quint16 v) { FPortReceiver = v; }
    QString IPSender() const { return FIPSender; }
    void SetIPSender(const QString &v) { FIPSender = v; }
    QString IPReceiver() const { return FIPReceiver; }
    void SetIPReceiver(const QString &v) { FIPReceiver = v; }
    bool BroadcastEnable() const { return FBroadcastEnable; }
    void SetBroadcastEnable(bool v) { FBroadcastEnable = v; }
    int BuffSize() const { return FBuffSize; }
    void SetBuffSize(int v) { FBuffSize = v; }
    int TOut() const { return FTOut; }
    void SetTOut(int Value);
    TIPVersion IPVer() const { return FIPVer; }
    void SetIPVer(TIPVersion v) { FIPVer = v; }
    TUDPReadEvent OnUDPReceive() const { return FUDPReceive; }
    void SetOnUDPReceive(TUDPReadEvent v) { FUDPReceive = std::move(v); }
    bool UDPConnActive() const { return FActive; }
    void SetUDPConnActive(bool Value);
    int ExpansionModuleCnt() const { return FExpansionModuleCnt; }
    int RequestedChannel() const { return FRequestedChannel; }
    void SetRequestedChannel(int v) { FRequestedChannel = v; }
    bool AnsValid() const { return FAnsValid; }
    void SetAnsValid(bool v) { FAnsValid = v; }

    // The listener's local bindings: the chosen address and port once configured.
    QList<UdpSocketBinding> Bindings() const;

    // Applies the properties to both endpoints and binds the listener; raises on binding errors.
    void Init();

    // Sends Payload, one byte per character ("?" beyond ASCII), to 255.255.255.255.
    void Broadcast(const QString &Payload, quint16 APortRecv);
    void SendBuffer(const QString &AHost, quint16 APort, const QByteArray &ABuffer);
    int ReceiveBuffer(QByteArray &buff, QString &ClientIP, quint16 &ClientPort);

    // Adds this machine's IPv4 addresses (interfaces that are up, loopback excluded).
    static bool GetLocalIPList(QStringList &aList);
    // Splits value at every delimiter, empty pieces included.
    static void ParseDelimited(QStringList &sl, const QString &value, const QString &delimiter);

    // The exchange lock shared by all connection objects of this user.
    bool UsesUDPMutex() const { return FUseUDPMutex; }

    // ---- Command exchange with a controller ----------------------------------------------

    // Sends Command (with its CRC trailer when AppendCRC) to DestinationIP, port 57999, from the
    // command client on local port 57999, under the exchange lock, and collects every answer
    // from port 57999 (and, with CheckRespondIP, from DestinationIP only) that arrives within
    // iTout of the one before, one line each (see ControllerAnswers::CommandAnswerLine). Switches
    // the listener off first. True when an answer came; never raises.
    bool SendUDPCmd(const QString &DestinationIP, const QByteArray &Command, int iTout,
                    QStringList &Answer, bool AppendCRC, bool CheckRespondIP);

    // ---- Controller queries ----------------------------------------------------------------

    // Discovery: sends FF 04 02 FB from IPSender, port 23, to port 23 of every controller on the
    // link (FindLocalVelox: broadcast) or of IPReceiver (GetVeloxBasicInfoList), and fills listIP
    // (cleared first, may be null) with one entry per answering controller, in the form of
    // ControllerAnswers::DiscoveryEntry. Waits 5 s for the first answer, then 2 s after each.
    // Returns the number of controllers, 0 when the lock was not obtained. Opening or sending
    // failures raise VeloxError (port 23 refused says how to allow it) with the lock released;
    // a failing receive ends the discovery with what was found.
    int FindLocalVelox(QStringList *listIP);
    int GetVeloxBasicInfoList(QStringList *listIP);
    // "0C" to DestIP up to MaxRetry times; the count, stored as ExpansionModuleCnt, or -1.
    int GetExpansionModuleCnt(const QString &DestIP, int MaxRetry);
    // The channel count of module ModuleIdx; 0 when the answer does not parse, -1 unanswered.
    int GetChannelCnt(const QString &DestIP, int ModuleIdx, int MaxRetry);
    // Adds "6" for the base unit and each module's channel count to inoutList; the sum.
    int GetChannels(QStringList &inoutList);
    // Asks IPReceiver:PortReceiver for ValueID (the CRC trailer added) from IPSender:PortSender.
    // 0 and ValueStr set when the answer for the requested channel came, else 1. Every valid
    // answer's value is kept in the channel arrays. A ValueID without a whole number after its
    // last "x" is refused: nothing is sent.
    int ReadChannelValue(const QByteArray &ValueID, QByteArray &ValueStr, bool valueSample);
    // Sizes the channel arrays to numChannels when it is above 0.
    void InitResponseArray(int numChannels);
    // The last value and its local time per channel; empty and a null date-time outside the
    // arrays.
    QByteArray GetChannelVal(int Index) const;
    QDateTime GetChannelDT(int Index) const;
    // Replaces IPAddress by its neighbour's hardware address (00:1A:2B:3C:4D:5E) and returns
    // true; false, and IPAddress unchanged, otherwise (0.0.0.0 at once).
    static bool GetMacAdress(QString &IPAddress);

    // Frees the command client's port (57999 after an exchange, 23 during a discovery) until the
    // next exchange opens it again, so that an idle object never takes answers meant for another
    // instance's exchange.
    void CloseCommandClient();

    // Ends every wait of this object at once, now and for ever after: lock waits fail, receives
    // find nothing, pauses end. Safe from any thread; for an owner that goes away while another
    // thread exchanges through the object.
    void Interrupt();

    // Access for tests and benchmarks.
    UdpListener &Listener() { return *FUDPSrv; }
    UdpClientSocket &CommandClient() { return *FUDPClnt; }

protected:
    bool LockUDP(bool Wait);
    void UnlockUDP();

private:
    // Reopens the command client when it is closed or differs from what an exchange needs.
    void PrepareCommandClient(quint16 LocalPort, int Timeout);
    int Discover(QStringList *listIP, bool Broadcast);
    // The first answer line of the first of MaxRetry command exchanges that is answered.
    std::optional<QString> AskWithRetries(const QString &DestIP, const QByteArray &Command,
                                          int MaxRetry);

    std::unique_ptr<StopSignal> FStop;
    std::unique_ptr<UdpListener> FUDPSrv;
    std::unique_ptr<UdpClientSocket> FUDPClnt;
    quint16 FPortSender = 0;
    quint16 FPortReceiver = 0;
    QString FIPSender;
    QString FIPReceiver;
    bool FBroadcastEnable = false;
    int FBuffSize = 1024;
    int FTOut = 1500;
    TIPVersion FIPVer = TIPVersion::IPv4;
    bool FActive = false;
    TUDPReadEvent FUDPReceive;
    int FRequestedChannel = 0;
    int FExpansionModuleCnt = -1;
    bool FAnsValid = false;
    QList<QByteArray> FChannelVal;
    QList<QDateTime> FChannelTime;
    int FChannelArrSize = 0;
    bool FUseUDPMutex = false;
    bool FUDPBusy = false;
    std::unique_ptr<ExchangeLock> FUDPMutex;
};
