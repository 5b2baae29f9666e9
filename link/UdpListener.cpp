#include "link/UdpListener.h"

#include "link/UdpSocketError.h"
#include "platform/Ipv4.h"
#include "platform/LocalAddresses.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int BatchSize = 64;
// How long after a delivery the next datagrams wait to be handed over together.
constexpr int LingerMs = 1;
// What counts against the queue's bound for each datagram besides its bytes.
constexpr qsizetype DatagramOverhead = 64;
// Emptied batches kept for the reading thread: enough for the batches of a few turns of the
// window's event loop; a batch that grew large with large datagrams is let go.
constexpr qsizetype MaxSpareBytes = qsizetype{4} * 1024 * 1024;
constexpr size_t MaxKeptBatchBytes = 256 * 1024;

sockaddr_in MakeAddress(std::uint32_t hostOrder, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrder);
    a.sin_port = htons(port);
    return a;
}

} // namespace

UdpListener::UdpListener(QObject *parent) : QObject(parent), FLinger(new QTimer(this))
{
    FLinger->setSingleShot(true);
    FLinger->setTimerType(Qt::PreciseTimer);
    FLinger->setInterval(LingerMs);
    connect(FLinger, &QTimer::timeout, this, &UdpListener::LingerEnded);
}

UdpListener::~UdpListener()
{
    Close();
}

void UdpListener::SetLocal(const QString &IP, quint16 Port)
{
    FLocalIP = IP;
    FLocalPort = Port;
}

void UdpListener::SetBroadcastEnabled(bool Enabled)
{
    FBroadcastEnabled = Enabled;
    if (FUnicastFd >= 0) {
        const int on = Enabled ? 1 : 0;
        ::setsockopt(FUnicastFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
}

bool UdpListener::BroadcastEnabled() const
{
    if (FUnicastFd < 0)
        return FBroadcastEnabled;
    int on = 0;
    socklen_t len = sizeof on;
    ::getsockopt(FUnicastFd, SOL_SOCKET, SO_BROADCAST, &on, &len);
    return on != 0;
}

int UdpListener::OpenSocket(std::uint32_t Address, bool Shared, bool WantInterface)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        RaiseSocketError(errno);
    const int on = 1;
    if (Shared)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (WantInterface)
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Bursts of thousands of datagrams wait here while the user-interface thread is busy. Beyond
    // net.core.rmem_max only with CAP_NET_ADMIN; otherwise the kernel grants up to that limit.
    const int size = FKernelBufferRequest;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const sockaddr_in a = MakeAddress(Address, FLocalPort);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        const int err = errno;
        ::close(fd);
        RaiseSocketError(err);
    }
    return fd;
}

void UdpListener::Bind()
{
    if (IsBound())
        return;
    std::uint32_t local = 0;
    if (!FLocalIP.trimmed().isEmpty() && !ParseDottedQuad(FLocalIP, local))
        RaiseSocketError(QStringLiteral("Invalid local address: %1").arg(FLocalIP));
    try {
        FUnicastFd = OpenSocket(local, false, false);
        // The socket's own port: the chosen one, or the one the kernel picked for port 0.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(FUnicastFd, reinterpret_cast<sockaddr *>(&bound), &len);
        FLocalPort = ntohs(bound.sin_port);
        SetBroadcastEnabled(FBroadcastEnabled);
        FSockets.push_back({FUnicastFd, 0});

        const auto iface = local != 0 ? LocalAddresses::Find(local) : std::nullopt;
        if (iface && iface->Broadcast != 0 && iface->Broadcast != local) {
            FSockets.push_back({OpenSocket(iface->Broadcast, true, true), iface->InterfaceIndex});
            if (iface->Broadcast != INADDR_BROADCAST)
                FSockets.push_back(
                    {OpenSocket(INADDR_BROADCAST, true, true), iface->InterfaceIndex});
        }
    } catch (...) {
        CloseSockets();
        throw;
    }
}

void UdpListener::CloseSockets()
{
    for (const ListenSocket &s : FSockets)
        ::close(s.Fd);
    if (FUnicastFd >= 0 && FSockets.empty())
        ::close(FUnicastFd);
    FSockets.clear();
    FUnicastFd = -1;
}

void UdpListener::Open()
{
    if (IsOpen())
        return;
    Bind();
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0)
        RaiseSocketError(errno);
    {
        std::lock_guard lock(FMutex);
        FStopping = false;
    }
    ++FOpenings;
    FThread = std::thread([this] { ReadLoop(); });
}

void UdpListener::Close()
{
    if (FThread.joinable()) {
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FRoom.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(FWakeFd, &one, sizeof one);
        FThread.join();
    }
    if (FWakeFd >= 0) {
        ::close(FWakeFd);
        FWakeFd = -1;
    }
    CloseSockets();
    std::vector<Batch> dropped;
    {
        std::lock_guard lock(FMutex);
        dropped.swap(FQueue);
        FQueuedBytes = 0;
    }
}

qsizetype UdpListener::Batch::QueuedBytes() const
{
    qsizetype bytes = 0;
    for (size_t i = Next; i < Datagrams.size(); ++i)
        bytes += Datagrams[i].Length + DatagramOverhead;
    return bytes;
}

bool UdpListener::KeepSpare(Batch &b)
{
    const qsizetype size = b.Footprint();
    if (b.Bytes.capacity() > MaxKeptBatchBytes || FSpareBytes + size > MaxSpareBytes)
        return false;
    b.Bytes.clear();
    b.Datagrams.clear();
    b.Next = 0;
    FSpareBytes += size;
    FSpare.push_back(std::move(b));
    return true;
}

int UdpListener::ReadBatch(const ListenSocket &s, Batch &out, int Max)
{
    const size_t capacity = static_cast<size_t>(FBufferSize);
    static thread_local std::vector<char> storage;
    storage.resize(capacity * BatchSize);
    mmsghdr msgs[BatchSize]{};
    iovec iov[BatchSize];
    sockaddr_in peers[BatchSize];
    alignas(cmsghdr) char control[BatchSize][CMSG_SPACE(sizeof(in_pktinfo))];
    for (int i = 0; i < BatchSize; ++i) {
        iov[i] = {storage.data() + i * capacity, capacity};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &peers[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        msgs[i].msg_hdr.msg_control = s.AcceptInterface ? control[i] : nullptr;
        msgs[i].msg_hdr.msg_controllen = s.AcceptInterface ? sizeof control[i] : 0;
    }
    const int n = ::recvmmsg(s.Fd, msgs, static_cast<unsigned>(std::clamp(Max, 1, BatchSize)),
                             MSG_DONTWAIT, nullptr);
    size_t total = out.Bytes.size();
    for (int i = 0; i < n; ++i)
        total += std::min<size_t>(msgs[i].msg_len, capacity);
    out.Bytes.reserve(total);
    for (int i = 0; i < n; ++i) {
        if (s.AcceptInterface) {
            int arrivedOn = -1;
            for (cmsghdr *c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    arrivedOn = reinterpret_cast<in_pktinfo *>(CMSG_DATA(c))->ipi_ifindex;
            }
            if (arrivedOn != s.AcceptInterface)
                continue;
        }
        Datagram d;
        d.Offset = static_cast<qsizetype>(out.Bytes.size());
        d.Length = static_cast<qsizetype>(std::min<size_t>(msgs[i].msg_len, capacity));
        d.PeerIp = ntohl(peers[i].sin_addr.s_addr);
        d.PeerPort = ntohs(peers[i].sin_port);
        const char *bytes = static_cast<const char *>(iov[i].iov_base);
        out.Bytes.insert(out.Bytes.end(), bytes, bytes + d.Length);
        out.Datagrams.push_back(d);
    }
    return n;
}

void UdpListener::ReadLoop()
{
    std::vector<pollfd> fds;
    for (const ListenSocket &s : FSockets)
        fds.push_back({s.Fd, POLLIN, 0});
    fds.push_back({FWakeFd, POLLIN, 0});
    Batch batch;
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds.back().revents)
            return;
        bool more = true;
        while (more) {
            more = false;
            for (size_t k = 0; k + 1 < fds.size(); ++k) {
                if (ReadBatch(FSockets[k], batch, BatchSize) == BatchSize)
                    more = true;
                if (batch.Datagrams.empty())
                    continue;
                bool post = false;
                {
                    std::unique_lock lock(FMutex);
                    FRoom.wait(lock, [this] { return FStopping || FQueuedBytes < MaxQueuedBytes; });
                    if (FStopping)
                        return;
                    FQueuedBytes += batch.QueuedBytes();
                    FQueue.push_back(std::move(batch));
                    batch = Batch{};
                    if (!FSpare.empty()) {
                        batch = std::move(FSpare.back());
                        FSpare.pop_back();
                        FSpareBytes -= batch.Footprint();
                    }
                    FArrived.notify_all();
                    post = !FPosted;
                    FPosted = true;
                }
                // Posted with the mutex let go: posting takes the window thread's own event
                // queue lock, which that thread holds while it takes its events.
                if (post)
                    QMetaObject::invokeMethod(
                        this, [this] { Deliver(); }, Qt::QueuedConnection);
            }
        }
    }
}

UdpSocketBinding UdpListener::MakeBinding(const Datagram &d)
{
    if (FLastPeerText.isEmpty() || d.PeerIp != FLastPeerIp) {
        FLastPeerIp = d.PeerIp;
        FLastPeerText = FormatIPv4(d.PeerIp);
    }
    return {FLocalIP, FLocalPort, FLastPeerText, d.PeerPort};
}

void UdpListener::Deliver()
{
    // A read event that runs the event loop must not start a second delivery: that would hand
    // later datagrams over before earlier ones. The outer delivery picks them up.
    if (FDelivering)
        return;
    FDelivering = true;
    // A read event that runs the event loop may see the listener closed and opened again: the
    // rest of this delivery belongs to the listening period that ended, and is dropped.
    const quint64 opening = FOpenings;
    {
        std::lock_guard lock(FMutex);
        if (FQueue.empty()) {
            FPosted = false;
            FDelivering = false;
            return;
        }
        FInHand.swap(FQueue);
        FQueuedBytes = 0;
    }
    FRoom.notify_all();
    std::vector<Batch> freed; // let go after the mutex
    try {
        for (Batch &b : FInHand) {
            while (b.Next < b.Datagrams.size()) {
                const Datagram &d = b.Datagrams[b.Next++];
                if (FReadEvent && IsOpen() && FOpenings == opening)
                    FReadEvent(b.Data(d), MakeBinding(d));
            }
        }
    } catch (...) {
        // The rest of the delivery stays first in line for the next one of its listening period;
        // a read event that stopped the listener before it threw ended that period.
        {
            std::lock_guard lock(FMutex);
            const bool samePeriod = IsOpen() && FOpenings == opening;
            std::vector<Batch> rest;
            for (Batch &b : FInHand) {
                if (b.Next < b.Datagrams.size() && samePeriod) {
                    FQueuedBytes += b.QueuedBytes();
                    rest.push_back(std::move(b));
                } else if (!KeepSpare(b)) {
                    freed.push_back(std::move(b));
                }
            }
            FInHand.clear();
            for (Batch &b : FQueue)
                rest.push_back(std::move(b));
            FQueue.swap(rest);
            PostNextDelivery();
        }
        FDelivering = false;
        throw;
    }
    // One delivery per turn of the event loop: under a steady stream the reading thread refills
    // the queue as fast as it is handed over, and a loop until it is empty would keep a click
    // or a repaint waiting. What came meanwhile is handed over after the events queued so far.
    {
        std::lock_guard lock(FMutex);
        for (Batch &b : FInHand)
            if (!KeepSpare(b))
                freed.push_back(std::move(b));
        FInHand.clear();
        PostNextDelivery();
    }
    FDelivering = false;
}

void UdpListener::PostNextDelivery()
{
    FPosted = true;
    if (FQueue.empty()) {
        // Under a stream a read finds a few datagrams at a time: a post for each would wake this
        // thread tens of thousands of times a second. What comes within the next ms waits for
        // this timer instead, and is handed over in one delivery.
        FLinger->start();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void UdpListener::LingerEnded()
{
    {
        std::lock_guard lock(FMutex);
        if (FQueue.empty()) {
            FPosted = false; // the next read posts a delivery
            return;
        }
    }
    Deliver();
}

void UdpListener::SendTo(const QString &Host, quint16 Port, const QByteArray &Data)
{
    if (FUnicastFd < 0)
        RaiseSocketError(ENOTCONN);
    const sockaddr_in to = MakeAddress(ResolveIPv4(Host), Port);
    if (::sendto(FUnicastFd, Data.constData(), static_cast<size_t>(Data.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        RaiseSocketError(errno);
}

int UdpListener::Receive(QByteArray &Data, QString &PeerIP, quint16 &PeerPort)
{
    const auto wait = std::chrono::milliseconds(std::max(FReceiveTimeout, 0));
    if (IsOpen()) {
        std::unique_lock lock(FMutex);
        if (!FArrived.wait_for(lock, wait, [this] { return !FQueue.empty(); }))
            return 0;
        Batch &b = FQueue.front();
        const Datagram d = b.Datagrams[b.Next++];
        Data = b.Data(d);
        FQueuedBytes -= d.Length + DatagramOverhead;
        Batch done;
        if (b.Next >= b.Datagrams.size()) {
            if (!KeepSpare(b))
                done = std::move(b);
            FQueue.erase(FQueue.begin());
        }
        lock.unlock();
        FRoom.notify_all();
        PeerIP = FormatIPv4(d.PeerIp);
        PeerPort = d.PeerPort;
        return static_cast<int>(Data.size());
    }
    if (!IsBound())
        return 0;
    std::vector<pollfd> fds;
    for (const ListenSocket &s : FSockets)
        fds.push_back({s.Fd, POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
            return 0;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (!fds[k].revents)
                continue;
            Batch got;
            ReadBatch(FSockets[k], got, 1);
            if (got.Datagrams.empty())
                continue;
            const Datagram &d = got.Datagrams.front();
            Data = got.Data(d);
            PeerIP = FormatIPv4(d.PeerIp);
            PeerPort = d.PeerPort;
            return static_cast<int>(Data.size());
        }
    }
}

int UdpListener::KernelReceiveBuffer() const
{
    int size = 0;
    socklen_t len = sizeof size;
    if (FUnicastFd >= 0)
        ::getsockopt(FUnicastFd, SOL_SOCKET, SO_RCVBUF, &size, &len);
    return size;
}

quint64 UdpListener::KernelDrops() const
{
    // SO_MEMINFO reads the socket's own drop counter, the one /proc/net/udp shows, without
    // parsing that file; it costs nothing per datagram.
    quint64 drops = 0;
    for (const ListenSocket &s : FSockets) {
        std::uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t len = sizeof info;
        if (::getsockopt(s.Fd, SOL_SOCKET, SO_MEMINFO, info, &len) == 0 &&
            len > SK_MEMINFO_DROPS * sizeof info[0])
            drops += info[SK_MEMINFO_DROPS];
    }
    return drops;
}
