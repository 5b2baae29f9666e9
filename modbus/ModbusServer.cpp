#include "modbus/ModbusServer.h"

#include "platform/VeloxError.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace {

QString ListenError(int error, quint16 port)
{
    if (error == EACCES || error == EPERM) {
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
        return QStringLiteral("Cannot listen on port %1: ports below 1024 are reserved for "
                              "privileged programs.\nGive the program the capability to use "
                              "them:\n  sudo setcap cap_net_bind_service=+ep %2")
            .arg(port)
            .arg(exe);
    }
    return QStringLiteral("Cannot listen on port %1: %2")
        .arg(port)
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw VeloxError(ListenError(errno, Port));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(Address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        const int error = errno;
        ::close(fd);
        throw VeloxError(ListenError(error, Port));
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    FPort = ntohs(a.sin_port);
    FListenFd = fd;
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FAcceptor = std::thread([this, settings = Settings] { Accept(settings); });
}

void TModbusServer::Stop()
{
    if (FListenFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(FWakeFd, &one, sizeof one);
    FAcceptor.join();
    {
        // Every connection's blocking receive returns once its socket is shut down.
        std::lock_guard lock(FLock);
        for (Connection &c : FOpen)
            ::shutdown(c.Fd, SHUT_RDWR);
    }
    for (Connection &c : FOpen)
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

void TModbusServer::ReapFinished()
{
    std::lock_guard lock(FLock);
    for (auto it = FOpen.begin(); it != FOpen.end();) {
        if (it->Done) {
            it->Thread.join();
            ::close(it->Fd);
            it = FOpen.erase(it);
        } else {
            ++it;
        }
    }
}

void TModbusServer::Accept(SlaveSettings Settings)
{
    pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        ReapFinished();
        if (!(fds[0].revents & POLLIN))
            continue;
        const int c = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A master that does not read its answers is cut off rather than left holding a thread
        // in a send that never ends.
        timeval sendLimit{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        std::lock_guard lock(FLock);
        // Each master costs a thread: past the limit, or when the system has no thread to give,
        // a new connection is closed instead of bringing the program down.
        if (FOpen.size() >= MaxConnections) {
            ::close(c);
            continue;
        }
        Connection &conn = FOpen.emplace_back();
        conn.Fd = c;
        ++FConnections;
        try {
            conn.Thread = std::thread([this, &conn, Settings] { Serve(&conn, Settings); });
        } catch (const std::system_error &) {
            --FConnections;
            ::close(c);
            FOpen.pop_back();
        }
    }
}

void TModbusServer::Serve(Connection *C, SlaveSettings Settings)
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
                got = ::recv(C->Fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got >= 0 || (errno != EAGAIN && errno != EINTR))
                    break;
                std::this_thread::yield();
            } while (std::chrono::steady_clock::now() < until);
        }
        if (got < 0 && (!answered || errno == EAGAIN || errno == EINTR))
            got = ::recv(C->Fd, buffer, sizeof buffer, 0);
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
            if (::send(C->Fd, answers.constData(), static_cast<size_t>(answers.size()),
                       MSG_NOSIGNAL) != answers.size())
                break;
            answered = true;
        }
    }
    ::shutdown(C->Fd, SHUT_RDWR);
    --FConnections;
    C->Done = true;
}
