#include "receiver/ReceiverService.h"

#include "link/BRUDPConnector.h"
#include "platform/Folders.h"
#include "receiver/DrainSchedule.h"
#include "receiver/ReceiverView.h"

#include <QTimer>

TReceiverService::TReceiverService(QObject *parent)
    : QObject(parent), FConnection(std::make_unique<TUDPConnection>()),
      FDrainTimer(new QTimer(this)), FMaxWait(new QTimer(this)), FKeepAliveTimer(new QTimer(this)),
      FTxKeepAliveBuf(1, '\x2E'),
      FHistoryPath(Folders::UserHistoryFile(QStringLiteral("command.hst")))
{
    FDrainTimer->setObjectName(QStringLiteral("tProcessFastBuffer"));
    FDrainTimer->setInterval(DrainDelayMs);
    // Started a few times a second at most: exact moments cost nothing here, and a coarse
    // timer may end a 1 s wait 50 ms early or a 250 ms pause 12 ms late.
    FDrainTimer->setTimerType(Qt::PreciseTimer);
    FMaxWait->setTimerType(Qt::PreciseTimer);
    FMaxWait->setSingleShot(true);
    FKeepAliveTimer->setObjectName(QStringLiteral("TimerRefresh"));
    FKeepAliveTimer->setInterval(2500);
    connect(FDrainTimer, &QTimer::timeout, this, [this] { Guarded([this] { DrainTimerTick(); }); });
    connect(FMaxWait, &QTimer::timeout, this, [this] { Guarded([this] { Drain(); }); });
    connect(FKeepAliveTimer, &QTimer::timeout, this,
            [this] { Guarded([this] { SendKeepAlives(); }); });
}

TReceiverService::~TReceiverService()
{
    if (FConnection) {
        try {
            FConnection->SetUDPConnActive(false);
        } catch (...) {
            // The socket goes with the object whatever the socket layer says.
        }
    }
}

void TReceiverService::Guarded(const std::function<void()> &Handler)
{
    if (FGuard)
        FGuard(Handler);
    else
        Handler();
}

bool TReceiverService::Listening() const
{
    return FConnection && FConnection->UDPConnActive();
}

void TReceiverService::Open(const QString &LocalIP, int Port)
{
    FActivePort = Port;
    FActiveIP = LocalIP;
    FClosed = false;
    FState.PacketCounter = 0;
    if (FView)
        FView->PacketCounterChanged();
    FState.Queue.Clear(); // datagrams of the last listening period are never shown
    FState.Statistics.Reset();

    if (!FConnection)
        FConnection = std::make_unique<TUDPConnection>();
    FConnection->SetIPSender(FActiveIP);
    FConnection->SetPortSender(static_cast<quint16>(FActivePort));
    FConnection->SetTOut(3000);
    FConnection->SetBuffSize(1024);
    FConnection->SetBroadcastEnable(true);
    FConnection->SetIPVer(TIPVersion::IPv4);
    FConnection->SetOnUDPReceive([this](const QByteArray &data, const UdpSocketBinding &binding) {
        // Handed to the guard by reference: a std::function holding the lambda itself would
        // allocate for every datagram.
        const auto take = [&] { TakeDatagram(data, binding); };
        Guarded(std::cref(take));
    });
    FConnection->Init();
    FConnection->SetUDPConnActive(true);
}

void TReceiverService::BroadcastKeepAliveText()
{
    FConnection->Broadcast(QString::fromLatin1(TPacketReceiver::KeepAliveText),
                           static_cast<quint16>(FActivePort));
}

void TReceiverService::StartKeepAlive()
{
    FKeepAliveTimer->start();
}

void TReceiverService::Stop()
{
    // The sockets' drop counters go with them: what they lost is taken first.
    SampleKernelDrops();
    FState.Statistics.SocketsClosed();
    if (FConnection)
        FConnection->SetUDPConnActive(false);
    FKeepAliveTimer->stop();
    FDrainTimer->stop(); // what is still queued waits for the next Open, which drops it
    FDrainTimer->setInterval(DrainDelayMs);
    FMaxWait->stop();
}

void TReceiverService::Close()
{
    FClosed = true;
    try {
        Stop();
    } catch (...) {
        // Closing must go on whatever the socket layer says.
    }
}

void TReceiverService::SampleKernelDrops()
{
    if (Listening())
        FState.Statistics.SetSocketDrops(FConnection->Listener().KernelDrops());
}

void TReceiverService::ArmMaxWait()
{
    // A drain that runs cannot start another: the datagrams that come meanwhile are bounded from
    // its end, which arms the wait again. Armed now, the wait would run out at once for every
    // delivery of a stream while the drain's refresh point shows a modal box.
    if (FDraining)
        return;
    if (!FMaxWait->isActive() && !FState.Queue.IsEmpty())
        FMaxWait->start(MaxWaitDelay(FState.Queue.OldestWaitMs()));
}

void TReceiverService::TakeDatagram(const QByteArray &Data, const UdpSocketBinding &Binding)
{
    // Whatever happens to the datagram, a non-empty queue is drained 250 ms after it, and a
    // stream without such a pause once its oldest datagram has waited too long. The drain timer
    // is not restarted per datagram, which costs more than the rest of the hand-over: it runs on,
    // and when it fires early its handler waits for the rest of the pause after the last one.
    bool queued = false;
    try {
        queued = FState.TakeDatagram(Data, Binding);
    } catch (...) {
        NoteDatagram(TIntakeQueue::NowUs());
        throw;
    }
    // A queued datagram carries the time it was taken; any other is timed here.
    NoteDatagram(queued ? FState.Queue.At(FState.Queue.Count() - 1).ArrivedUs
                        : TIntakeQueue::NowUs());
}

void TReceiverService::NoteDatagram(qint64 NowUs)
{
    FLastDatagramUs = NowUs;
    if (FState.Queue.IsEmpty()) {
        FDrainTimer->stop();
        return;
    }
    if (!FDrainTimer->isActive())
        FDrainTimer->start(DrainDelayMs);
    ArmMaxWait();
}

void TReceiverService::DrainTimerTick()
{
    if (FDraining) {
        // A tick while a drain lets the view take input: the next one a full pause later, as
        // a repeating timer's would be.
        FDrainTimer->start(DrainDelayMs);
        return;
    }
    const int rest = DrainDelayRestMs(TIntakeQueue::NowUs() - FLastDatagramUs);
    if (rest > 0) {
        FDrainTimer->start(rest); // datagrams came since the timer was started
        return;
    }
    Drain();
}

void TReceiverService::Refresh(bool Final)
{
    const bool publish =
        FState.List.StoredRows() > 0 &&
        (Final || !FLastPublish.isValid() || FLastPublish.elapsed() >= RefreshPublishMs);
    if (publish)
        FState.List.Publish();
    if (FView)
        FView->DrainRefresh(Final);
    // The pause before the next publication runs from the end of this refresh, not from the
    // publication: showing the rows costs the view time in proportion to the list's length, and
    // a refresh that took the whole pause would have every later refresh point publish its five
    // rows and pay that cost again, the drain barely moving on between them.
    if (publish)
        FLastPublish.start();
}

bool TReceiverService::AddPacketRow(const QByteArray &Data, const QString &SenderIP,
                                    quint16 SenderPort, qint64 ArrivedUs)
{
    const TPacketReceiver::ListingOptions options =
        FView ? FView->ListingOptions() : TPacketReceiver::ListingOptions{FActiveIP};
    const bool listed = FState.AddPacketRow(Data, SenderIP, SenderPort, options, ArrivedUs);
    if (listed && FView)
        FView->PacketCounterChanged();
    return listed;
}

void TReceiverService::Drain()
{
    if (FDraining)
        return; // a tick while a drain lets the view take input
    FDraining = true;
    FDrainTimer->stop();
    FDrainTimer->setInterval(DrainDelayMs); // a rest of the pause does not outlive its wait
    FMaxWait->stop();
    FDrainRefreshes.clear();
    FState.BeginDrain();
    const qsizetype n = FState.Queue.Count();
    const quint64 generation = FState.Queue.Generation();
    // The queue stamps arrivals on the monotonic clock; the rows record the wall clock's time.
    const qint64 wallClockOffsetUs = TIntakeQueue::WallClockOffsetUs();
    qsizetype handled = 0;
    const auto finish = [this] {
        FState.EndDrain();
        FDraining = false;
        // Datagrams that arrived while the drain ran wait for the next one, within the bound.
        if (!FClosed && Listening())
            ArmMaxWait();
        if (FView)
            FView->DrainEnded(); // last: the view may go once it is told
    };
    try {
        for (qsizetype i = 1; i <= n; ++i) {
            if (FClosed)
                break; // closed while the view took input: nothing more is listed
            if (FState.Queue.Generation() != generation)
                break; // a new Open dropped the records while the view took input
            const TRecvDataStruct &r = FState.Queue.At(i - 1);
            ++handled;
            AddPacketRow(r.RData, r.RBinding.PeerIP, r.RBinding.PeerPort,
                         r.ArrivedUs + wallClockOffsetUs);
            if (FState.Queue.Generation() == generation)
                FState.Queue.ReleaseData(i - 1);
            if (RefreshAfterRecord(static_cast<int>(i), static_cast<int>(n))) {
                FDrainRefreshes.append(static_cast<int>(i));
                Refresh(false);
            }
        }
        if (n > 0 && !FClosed) {
            FDrainRefreshes.append(0);
            Refresh(true);
        }
        if (FState.Queue.Generation() == generation)
            FState.Queue.RemoveFirst(FClosed ? handled : n);
    } catch (...) {
        // The records listed so far, and the one that failed, are done with; the rest wait for
        // the next drain.
        if (FState.Queue.Generation() == generation)
            FState.Queue.RemoveFirst(handled);
        try {
            FState.List.Publish();
        } catch (...) {
            // The first error goes on below; the drain must end all the same, or no other
            // would ever start.
        }
        finish();
        throw;
    }
    finish();
}

void TReceiverService::SendKeepAlives()
{
    for (const QString &peer : FState.PeerAddresses)
        FConnection->SendBuffer(peer, static_cast<quint16>(FActivePort), FTxKeepAliveBuf);
}
