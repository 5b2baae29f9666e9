#pragma once

#include <QByteArray>
#include <QString>

class StopSignal;

// The command client: a plain blocking UDP socket for request and answer exchanges with
// controllers. Its settings are applied when it is opened; changing them while it is open takes
// effect at the next open, except the receive time-out, which each receive reads.
class UdpClientSocket
{
public:
    UdpClientSocket() = default;
    ~UdpClientSocket();
    UdpClientSocket(const UdpClientSocket &) = delete;
    UdpClientSocket &operator=(const UdpClientSocket &) = delete;

    QString BoundIP;
    quint16 BoundPort = 0;
    QString Host;
    quint16 Port = 0;
    int ReceiveTimeout = 0;
    bool BroadcastEnabled = false;
    bool IPv4 = true;
    // When set and raised, a receive ends at once as if its time had run out.
    const StopSignal *Stop = nullptr;

    // Raises with the socket layer's message; a port below 1024 that is refused says how to
    // allow it.
    void Open();
    void Close();
    bool Active() const { return FFd >= 0; }

    void SendBuffer(const QString &ToHost, quint16 ToPort, const QByteArray &Data);
    void SendBuffer(const QByteArray &Data) { SendBuffer(Host, Port, Data); }
    // Waits up to TimeoutMs for one datagram of at most MaxLength bytes; 0 on time-out.
    int ReceiveBuffer(QByteArray &Data, QString &PeerIP, quint16 &PeerPort, int TimeoutMs,
                      int MaxLength);

private:
    int FFd = -1;
};
