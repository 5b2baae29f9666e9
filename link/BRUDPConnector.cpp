#include "link/BRUDPConnector.h"

#include "platform/ExchangeLock.h"
#include "platform/Ipv4.h"
#include "platform/LocalAddresses.h"

#include <QThread>

namespace {

constexpr int LockWaitMs = 10000;
constexpr int LockTryMs = 2;

} // namespace

TUDPConnection::TUDPConnection()
    : FUDPSrv(std::make_unique<UdpListener>()), FUDPClnt(std::make_unique<UdpClientSocket>())
{
    // The lock is named from IPSender and PortSender, which are always empty and 0 here: every
    // connection object of the user shares the one lock ":0".
    try {
        FUDPMutex =
            std::make_unique<ExchangeLock>(QStringLiteral("%1:%2").arg(FIPSender).arg(FPortSender));
        FUseUDPMutex = FUDPMutex->IsOpen();
    } catch (...) {
        FUseUDPMutex = false;
    }
    if (!FUseUDPMutex)
        FUDPMutex.reset();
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
    if (Value <= 0)
        return;
    FUDPClnt->ReceiveTimeout = Value;
    FUDPSrv->SetReceiveTimeout(Value);
    FTOut = Value;
}

QList<UdpSocketBinding> TUDPConnection::Bindings() const
{
    if (FUDPSrv->LocalIP().isEmpty() && FUDPSrv->LocalPort() == 0)
        return {};
    return {UdpSocketBinding{FUDPSrv->LocalIP(), FUDPSrv->LocalPort(), {}, 0}};
}

void TUDPConnection::Init()
{
    FActive = false;
    FUDPSrv->Close();

    FUDPSrv->SetBroadcastEnabled(FBroadcastEnable);
    FUDPSrv->SetBufferSize(FBuffSize);
    FUDPSrv->SetReceiveTimeout(FTOut);
    FUDPSrv->SetLocal(FIPSender, FPortSender);
    FUDPSrv->Bind();
    FUDPSrv->SetBroadcastEnabled(FBroadcastEnable);
    FUDPSrv->SetReadEvent(FUDPReceive);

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
        ok = FUDPMutex->Acquire(Wait ? LockWaitMs : LockTryMs);
    } else {
        for (int i = 0; Wait && FUDPBusy && i < 4999; ++i)
            QThread::msleep(2);
        ok = !FUDPBusy;
    }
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
