#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;

// The socket binding a datagram arrived on: the listener's chosen local address and port, and
// the sender's address and port.
struct UdpSocketBinding
{
    QString IP;
    quint16 Port = 0;
    QString PeerIP;
    quint16 PeerPort = 0;
};

// The listening side of the UDP connection.
//
// It binds the chosen local address and port. Linux gives a socket bound to a unicast address no
// broadcasts, so the listener also binds the interface's subnet broadcast address and
// 255.255.255.255 on the same port and keeps from those only what arrived on that interface.
// Everything is sent from the unicast socket.
//
// A thread reads the sockets and hands the datagrams to the thread that owns the listener, in
// arrival order; the read event runs there. While that thread is busy the datagrams wait, first
// in a bounded queue here, then in the kernel's receive buffer, which the listener asks to be
// several MB large.
class UdpListener : public QObject
{
    Q_OBJECT
public:
    using ReadEvent = std::function<void(const QByteArray &Data, const UdpSocketBinding &Binding)>;

    explicit UdpListener(QObject *parent = nullptr);
    ~UdpListener() override;

    void SetLocal(const QString &IP, quint16 Port);
    QString LocalIP() const { return FLocalIP; }
    quint16 LocalPort() const { return FLocalPort; }

    // Largest datagram handed over; longer ones are cut.
    void SetBufferSize(int Bytes) { FBufferSize = Bytes > 0 ? Bytes : 1; }
    int BufferSize() const { return FBufferSize; }
    void SetReceiveTimeout(int Ms) { FReceiveTimeout = Ms; }
    int ReceiveTimeout() const { return FReceiveTimeout; }

    // Broadcast permission of the unicast (sending) socket; kept for the next bind as well.
    void SetBroadcastEnabled(bool Enabled);
    bool BroadcastEnabled() const;

    void SetReadEvent(ReadEvent Event) { FReadEvent = std::move(Event); }

    // Binds the sockets; raises with the socket layer's message on failure.
    void Bind();
    bool IsBound() const { return FUnicastFd >= 0; }
    // Binds if needed and starts the reading thread.
    void Open();
    // Stops the thread, closes the sockets and drops what was not handed over yet.
    void Close();
    bool IsOpen() const { return FThread.joinable(); }

    // Sends from the unicast socket; raises on failure.
    void SendTo(const QString &Host, quint16 Port, const QByteArray &Data);

    // Waits up to the receive time-out for one datagram; 0 on time-out.
    int Receive(QByteArray &Data, QString &PeerIP, quint16 &PeerPort);

    // Receive buffer size the kernel granted the unicast socket, in bytes.
    int KernelReceiveBuffer() const;
    // The receive buffer asked of the kernel at the next bind (tests ask for a tiny one).
    void SetKernelBufferRequest(int Bytes) { FKernelBufferRequest = Bytes; }
    // Datagrams the kernel dropped on the bound sockets, their receive buffers being full, since
    // they were bound: the drops column of /proc/net/udp.
    quint64 KernelDrops() const;

    static constexpr int RequestedKernelBuffer = 8 * 1024 * 1024;
    static constexpr qsizetype MaxQueuedBytes = qsizetype{64} * 1024 * 1024;

private:
    struct Datagram
    {
        qsizetype Offset = 0; // in its batch's bytes
        qsizetype Length = 0;
        std::uint32_t PeerIp = 0;
        quint16 PeerPort = 0;
    };
    // The datagrams of one read, their bytes one after another in one block. A read costs no
    // allocation per datagram, and a batch handed over goes back to the reading thread to be
    // filled again: memory the reading thread allocates and the window's thread frees takes the
    // allocator's lock of the reading thread's heap for each block, and the two threads then
    // wait on each other.
    struct Batch
    {
        std::vector<char> Bytes;
        std::vector<Datagram> Datagrams;
        size_t Next = 0; // the first datagram not handed over yet
        QByteArray Data(const Datagram &d) const
        {
            // An empty datagram is an empty array, not a null one, whatever the block holds.
            return d.Length == 0 ? QByteArray("", 0)
                                 : QByteArray(Bytes.data() + d.Offset, d.Length);
        }
        // What the datagrams not handed over yet count against the queue's bound.
        qsizetype QueuedBytes() const;
        // The memory the batch holds, counted against the spare list's bound.
        qsizetype Footprint() const
        {
            return static_cast<qsizetype>(Bytes.capacity() +
                                          Datagrams.capacity() * sizeof(Datagram));
        }
    };
    struct ListenSocket
    {
        int Fd = -1;
        int AcceptInterface = 0; // 0: everything; else only datagrams that arrived there
    };

    void ReadLoop();
    int ReadBatch(const ListenSocket &s, Batch &out, int Max);
    void Deliver();
    // With FMutex held: posts the next delivery when datagrams are queued, else starts the
    // linger timer, under which the reading thread posts nothing.
    void PostNextDelivery();
    void LingerEnded();
    int OpenSocket(std::uint32_t Address, bool Shared, bool WantInterface);
    void CloseSockets();
    UdpSocketBinding MakeBinding(const Datagram &d);
    // With FMutex held: keeps an emptied batch for the reading thread, within a bound; false
    // when it is not kept (the caller frees it, after letting the mutex go).
    bool KeepSpare(Batch &b);

    QString FLocalIP;
    quint16 FLocalPort = 0;
    // The last sender's address as text, on the window's thread: a stream comes from a few
    // senders, and each text written anew is an allocation per datagram.
    std::uint32_t FLastPeerIp = 0;
    QString FLastPeerText;
    int FBufferSize = 1024;
    int FReceiveTimeout = 0;
    bool FBroadcastEnabled = false;
    int FKernelBufferRequest = RequestedKernelBuffer;
    ReadEvent FReadEvent;

    int FUnicastFd = -1;
    std::vector<ListenSocket> FSockets;
    int FWakeFd = -1;
    std::thread FThread;

    std::mutex FMutex;
    std::condition_variable FRoom;    // the reader waits here while the queue is full
    std::condition_variable FArrived; // Receive waits here
    std::vector<Batch> FQueue;        // none of them handed over whole
    std::vector<Batch> FSpare;        // emptied batches for the reading thread
    qsizetype FSpareBytes = 0;
    std::vector<Batch> FInHand; // on the owner's thread: the batches being handed over
    qsizetype FQueuedBytes = 0;
    bool FPosted = false; // a delivery is posted, running or lingering
    QTimer *FLinger;
    bool FStopping = false;
    bool FDelivering = false;
    quint64 FOpenings = 0; // on the owner's thread: which listening period a batch came in
};
