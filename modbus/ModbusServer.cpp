#include "modbus/ModbusServer.h"

#include "platform/PrivilegedPorts.h"
#include "platform/VeloxError.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

QString ListenError(int error, quint16 port)
{
    if (error == EACCES || error == EPERM)
        return QStringLiteral("Cannot listen on port %1: %2").arg(port).arg(PrivilegedPortAdvice());
    return QStringLiteral("Cannot listen on port %1: %2")
        .arg(port)
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

// A descriptor that closes itself unless handed on: each step of starting that fails leaves
// nothing open behind it.
class ScopedFd
{
public:
    explicit ScopedFd(int Fd) : FFd(Fd) {}
    ~ScopedFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    ScopedFd(const ScopedFd &) = delete;
    ScopedFd &operator=(const ScopedFd &) = delete;
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

// accept() errors that concern only the connection it was about to return: that one is gone, and
// the next can be taken at once. Anything else (no descriptor, no memory) lasts a while.
bool PassingAcceptError(int error)
{
    switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

// The system's limits for the keep-alive options.
constexpr int MaxKeepIdle = 32767;
constexpr int MaxKeepInterval = 32767;
constexpr int MaxKeepProbes = 127;

} // namespace

bool KeepAliveTimes::Valid() const
{
    return IdleSeconds >= 1 && IdleSeconds <= MaxKeepIdle && IntervalSeconds >= 1 &&
           IntervalSeconds <= MaxKeepInterval && Probes >= 1 && Probes <= MaxKeepProbes;
}

int KeepAliveTimes::DeadAfterMs() const
{
    const qint64 ms = (qint64(IdleSeconds) + qint64(IntervalSeconds) * Probes) * 1000;
    return int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
}

bool TModbusServer::PrepareConnection(int Fd, const KeepAliveTimes &Times)
{
    const int one = 1;
    // A master that does not read its answers is cut off rather than left holding a thread in a
    // send that never ends.
    const timeval sendLimit{5, 0};
    // Keep-alive asks only while nothing waits for an acknowledgement. An answer sent just as its
    // master vanished would otherwise be sent again for a quarter of an hour: it gets the same
    // time as a silent master.
    const int unacknowledged = Times.DeadAfterMs();
    const auto set = [Fd](int level, int name, const auto &value) {
        return ::setsockopt(Fd, level, name, &value, sizeof value) == 0;
    };
    return set(IPPROTO_TCP, TCP_NODELAY, one) && set(SOL_SOCKET, SO_SNDTIMEO, sendLimit) &&
           set(SOL_SOCKET, SO_KEEPALIVE, one) &&
           set(IPPROTO_TCP, TCP_KEEPIDLE, Times.IdleSeconds) &&
           set(IPPROTO_TCP, TCP_KEEPINTVL, Times.IntervalSeconds) &&
           set(IPPROTO_TCP, TCP_KEEPCNT, Times.Probes) &&
           set(IPPROTO_TCP, TCP_USER_TIMEOUT, unacknowledged);
}

TModbusServer::TModbusServer(ISlaveRegisterAccess &Registers, QObject *parent)
    : QObject(parent), FRegisters(Registers)
{}

TModbusServer::~TModbusServer()
{
    Stop();
}

void TModbusServer::Start(quint16 Port, const QHostAddress &Address)
{
    Stop();
    if (!KeepAlive.Valid())
        throw VeloxError(
            QStringLiteral("Cannot listen on port %1: keep-alive times out of range").arg(Port));
    // Every step is checked: a server that half started would hang at Stop or end the program
    // in its destructor. The listening socket does not block, so that accept can never hold the
    // accept thread when a waiting master went away.
    ScopedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.Get() < 0)
        throw VeloxError(ListenError(errno, Port));
    const int one = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(Address.toIPv4Address());
    socklen_t len = sizeof a;
    if (::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.Get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listener.Get(), 64) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw VeloxError(ListenError(errno, Port));
    ScopedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.Get() < 0)
        throw VeloxError(ListenError(errno, Port));
    FListenFd = listener.Get();
    FWakeFd = wake.Get();
    FStopping = false;
    try {
        FAcceptor = std::thread(
            [this, settings = Settings, times = KeepAlive] { Accept(settings, times); });
    } catch (const std::system_error &e) {
        FListenFd = FWakeFd = -1;
        throw VeloxError(ListenError(e.code().value(), Port));
    }
    listener.Release();
    wake.Release();
    FPort = ntohs(a.sin_port);
}

void TModbusServer::Stop() noexcept
{
    if (FListenFd < 0)
        return;
    // The flag alone ends the accept loop at its next look, within a second; the wake-up only
    // makes that at once.
    FStopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWakeFd, &one, sizeof one);
    if (FAcceptor.joinable())
        FAcceptor.join();
    {
        // Every connection's blocking receive returns once its socket is shut down.
        std::lock_guard lock(FLock);
        for (Connection &c : FOpen)
            ::shutdown(c.Fd, SHUT_RDWR);
    }
    for (Connection &c : FOpen)
        if (c.Thread.joinable())
            c.Thread.join();
    for (Connection &c : FOpen)
        ::close(c.Fd);
    FOpen.clear();
    ::close(FWakeFd);
    ::close(FListenFd);
    FWakeFd = FListenFd = -1;
    FPort = 0;
    FConnections = 0;
}

void TModbusServer::ReapFinished() noexcept
{
    std::lock_guard lock(FLock);
    for (auto it = FOpen.begin(); it != FOpen.end();) {
        if (it->Done) {
            if (it->Thread.joinable())
                it->Thread.join();
            ::close(it->Fd);
            it = FOpen.erase(it);
        } else {
            ++it;
        }
    }
}

void TModbusServer::Accept(SlaveSettings Settings, KeepAliveTimes Times) noexcept
{
    using std::chrono::milliseconds;
    constexpr milliseconds FirstPause{50};
    constexpr milliseconds LongestPause{1000};
    // Without a descriptor for a new connection, the master stays in the listening queue and the
    // listening socket stays readable: polling it again at once would spin. The loop pauses
    // instead, longer each time, and tries again; the open connections are served meanwhile on
    // their own threads, and each try first closes the finished ones, which frees descriptors.
    milliseconds pause{0};
    const auto longer = [&] { return std::min(std::max(pause * 2, FirstPause), LongestPause); };
    for (;;) {
        if (pause.count() > 0) {
            pollfd wake{FWakeFd, POLLIN, 0};
            ::poll(&wake, 1, int(pause.count()));
        }
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, pause.count() > 0 ? 0 : 1000);
        if (FStopping || (ready > 0 && fds[1].revents))
            return;
        if (ready < 0) {
            // Past a signal, only a shortage of memory makes poll fail: it is waited out too.
            pause = errno == EINTR ? milliseconds{0} : longer();
            continue;
        }
        ReapFinished();
        if (!(fds[0].revents & POLLIN)) {
            pause = milliseconds{0};
            continue;
        }
        const int c = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            pause = PassingAcceptError(errno) ? milliseconds{0} : longer();
            continue;
        }
        pause = milliseconds{0};
        Admit(c, Settings, Times);
    }
}

void TModbusServer::Admit(int Fd, const SlaveSettings &Settings,
                          const KeepAliveTimes &Times) noexcept
{
    // A connection that keep-alive cannot watch could hold its place for ever: it is not taken.
    if (!PrepareConnection(Fd, Times)) {
        ::close(Fd);
        return;
    }
    std::lock_guard lock(FLock);
    // Each master costs a thread: past the limit, or when the system has no thread or memory to
    // give, a new connection is closed instead of bringing the program down.
    if (FOpen.size() >= MaxConnections) {
        ::close(Fd);
        return;
    }
    auto conn = FOpen.end();
    try {
        conn = FOpen.emplace(FOpen.end());
        conn->Fd = Fd;
        ++FConnections;
        conn->Thread = std::thread([this, c = &*conn, Settings] { Serve(c, Settings); });
    } catch (...) {
        if (conn != FOpen.end()) {
            --FConnections;
            FOpen.erase(conn);
        }
        ::close(Fd);
    }
}

void TModbusServer::Serve(Connection *C, SlaveSettings Settings) noexcept
{
    try {
        Exchange(C->Fd, Settings);
    } catch (...) {
        // Out of memory for this master's buffers: its connection ends, nothing else.
    }
    ::shutdown(C->Fd, SHUT_RDWR);
    --FConnections;
    C->Done = true;
}

void TModbusServer::Exchange(int Fd, const SlaveSettings &Settings)
{
    QByteArray pending;
    QByteArray answers;
    char buffer[4096];
    bool answered = false;
    for (;;) {
        // A master that polls sends its next request right after reading the answer: looking for
        // it a few microseconds before going to sleep saves a wake-up per request.
        ssize_t got = -1;
        if (answered) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            do {
                got = ::recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got >= 0 || (errno != EAGAIN && errno != EINTR))
                    break;
                std::this_thread::yield();
            } while (std::chrono::steady_clock::now() < until);
        }
        if (got < 0 && (!answered || errno == EAGAIN || errno == EINTR))
            got = ::recv(Fd, buffer, sizeof buffer, 0);
        answered = false;
        if (got <= 0 && !(got < 0 && errno == EINTR))
            break;
        if (got <= 0)
            continue;
        // Most requests arrive whole: they are answered straight from the receive buffer.
        const bool direct = pending.isEmpty();
        if (!direct)
            pending.append(buffer, got);
        const char *data = direct ? buffer : pending.constData();
        const qsizetype size = direct ? got : pending.size();
        answers.clear();
        qsizetype used = 0;
        bool broken = false;
        for (;;) {
            const int length = SlaveRequestHandler::FrameLength(data + used, size - used);
            if (length < 0) {
                broken = true; // an impossible frame: this connection ends, nothing else
                break;
            }
            if (length == 0 || size - used < length)
                break;
            answers += SlaveRequestHandler::Answer(QByteArray::fromRawData(data + used, length),
                                                   Settings, FRegisters);
            used += length;
        }
        if (broken)
            break;
        if (direct)
            pending = QByteArray(buffer + used, got - used);
        else
            pending.remove(0, used);
        if (!answers.isEmpty()) {
            if (::send(Fd, answers.constData(), static_cast<size_t>(answers.size()),
                       MSG_NOSIGNAL) != answers.size())
                break;
            answered = true;
        }
    }
}
