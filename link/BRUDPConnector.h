#pragma once

#include "link/UdpClientSocket.h"
#include "link/UdpListener.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class ExchangeLock;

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

    // Access for tests and benchmarks.
    UdpListener &Listener() { return *FUDPSrv; }
    UdpClientSocket &CommandClient() { return *FUDPClnt; }

protected:
    bool LockUDP(bool Wait);
    void UnlockUDP();

private:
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
    int FExpansionModuleCnt = -1;
    bool FUseUDPMutex = false;
    bool FUDPBusy = false;
    std::unique_ptr<ExchangeLock> FUDPMutex;
};
