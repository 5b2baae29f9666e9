#pragma once

#include "link/UdpListener.h"
#include "receiver/PacketReceiver.h"
#include "receiver/ReceiverAccess.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class IReceiverView;
class QTimer;
class TUDPConnection;

// The packet receiver without its window: the UDP connection, the listening session with its
// keep-alive traffic, the intake queue and its drain into the packet list. It runs on the thread
// that made it; the listener hands every datagram over to that thread.
//
// The drain lists the datagrams counted at its start and stops at refresh points where the view
// lets the user act. What the user may do there is safe here: Close ends the drain at the next
// point, a new Open drops the counted records (the queue's generation tells), Stop lets it finish
// what it counted, and a cleared list numbers the rest from 1.
class TReceiverService : public QObject, public IReceiverAccess
{
    Q_OBJECT
public:
    // Runs a timer's handler; what it throws goes where the program shows errors.
    using SlotGuard = std::function<void(const std::function<void()> &)>;

    explicit TReceiverService(QObject *parent = nullptr);
    ~TReceiverService() override;

    void SetView(IReceiverView *View) { FView = View; }
    void SetSlotGuard(SlotGuard Guard) { FGuard = std::move(Guard); }

    TPacketReceiver &State() { return FState; }
    const TPacketReceiver &State() const { return FState; }
    // The drain timer (250 ms after the last datagram), the bound on a queued datagram's wait
    // (1 s) and the keep-alive timer (2500 ms).
    QTimer *DrainTimer() const { return FDrainTimer; }
    QTimer *MaxWaitTimer() const { return FMaxWait; }
    QTimer *KeepAliveTimer() const { return FKeepAliveTimer; }
    const QByteArray &TxKeepAliveBuf() const { return FTxKeepAliveBuf; }

    // Start, in the order the window runs it, the list emptied first and the view's own steps
    // between. Open takes the address and port, sets the counter to 0, releases what the queue
    // holds and switches the connection on; it raises when the socket cannot be had.
    void Open(const QString &LocalIP, int Port);
    // The keep-alive text, broadcast once at the port listened on.
    void BroadcastKeepAliveText();
    void StartKeepAlive();
    // Listener off, both timers off; queued records stay until the next Open releases them.
    void Stop();
    // Closing: as Stop, and a running drain lists nothing more after its current refresh point.
    void Close();
    bool Closed() const { return FClosed; }

    // The read handler: queues the datagram unless it is the listener's own broadcast, and
    // (re)arms the drain.
    void TakeDatagram(const QByteArray &Data, const UdpSocketBinding &Binding);
    // Lists the queued datagrams counted at its start.
    void Drain();
    // Lists one datagram under the view's options, or drops it; true when a row was added.
    bool AddPacketRow(const QByteArray &Data, const QString &SenderIP, quint16 SenderPort,
                      qint64 ArrivedUs = 0);
    bool Draining() const { return FDraining; }
    // Takes the kernel's drop counter of the listening sockets into the statistics.
    void SampleKernelDrops();
    // The one-byte keep-alive to every peer at the port listened on.
    void SendKeepAlives();

    // The record numbers after which the last drain refreshed, 0 for the refresh after the loop.
    const QList<int> &LastDrainRefreshes() const { return FDrainRefreshes; }

    // The seam of the tools.
    TUDPConnection *Connection() const override { return FConnection.get(); }
    QString LocalIP() const override { return FLocalIP; }
    void SetLocalIP(const QString &IP) { FLocalIP = IP; }
    QString ListeningIP() const override { return FActiveIP; }
    int ListeningPort() const override { return FActivePort; }
    bool DatagramsWaiting() const override { return !FState.Queue.IsEmpty(); }
    QString HistoryPath() const override { return FHistoryPath; }
    const QByteArray &SharedMemoryImage() const override { return FState.SharedMemoryImage; }
    QStringList PeerAddresses() const override { return FState.PeerAddresses; }
    void SetSHMemWindow(QObject *Window, ISHMemNotifications *Handler) override
    {
        FState.SetSHMemWindow(Window, Handler);
    }
    bool Listening() const;

    // New rows reach the view at most this often while a drain runs, and always at its end.
    static constexpr int RefreshPublishMs = 40;

private:
    void Guarded(const std::function<void()> &Handler);
    void Refresh(bool Final);
    void ArmMaxWait();
    // The drain timer's bookkeeping of a datagram handled at NowUs (the queue's clock).
    void NoteDatagram(qint64 NowUs);
    void DrainTimerTick();

    TPacketReceiver FState;
    std::unique_ptr<TUDPConnection> FConnection;
    IReceiverView *FView = nullptr;
    SlotGuard FGuard;
    QTimer *FDrainTimer;
    QTimer *FMaxWait;
    QTimer *FKeepAliveTimer;
    QByteArray FTxKeepAliveBuf;
    QString FLocalIP;
    QString FActiveIP;
    int FActivePort = 0;
    QString FHistoryPath;
    qint64 FLastDatagramUs = 0; // when the last datagram was handled, on the queue's clock
    bool FDraining = false;
    bool FClosed = false;
    QElapsedTimer FLastPublish;
    QList<int> FDrainRefreshes;
};
