#include "modbus/ModbusServer.h"

#include "platform/VeloxError.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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

struct Connection
{
    QByteArray Pending; // bytes of a frame not complete yet
};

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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    FThread = std::thread([this, settings = Settings] { Loop(settings); });
}

void TModbusServer::Stop()
{
    if (FListenFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(FWakeFd, &one, sizeof one);
    FThread.join();
    ::close(FWakeFd);
    ::close(FListenFd);
    FWakeFd = FListenFd = -1;
    FPort = 0;
    FConnections = 0;
}

void TModbusServer::Loop(SlaveSettings Settings)
{
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = FListenFd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, FListenFd, &ev);
    ev.data.fd = FWakeFd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, FWakeFd, &ev);

    std::unordered_map<int, Connection> connections;
    const auto drop = [&](int fd) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections.erase(fd);
        --FConnections;
    };
    char buffer[4096];
    QByteArray answers;
    epoll_event events[64];
    for (bool running = true; running;) {
        const int n = ::epoll_wait(ep, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == FWakeFd) {
                running = false;
                break;
            }
            if (fd == FListenFd) {
                for (;;) {
                    const int c =
                        ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    const int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event cev{};
                    cev.events = EPOLLIN | EPOLLRDHUP;
                    cev.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                    connections[c];
                    ++FConnections;
                }
                continue;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    drop(fd);
                continue;
            }
            Connection &c = connections[fd];
            // Most requests arrive whole: they are answered straight from the receive buffer.
            const bool direct = c.Pending.isEmpty();
            if (!direct)
                c.Pending.append(buffer, got);
            const char *data = direct ? buffer : c.Pending.constData();
            const qsizetype size = direct ? got : c.Pending.size();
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
            if (broken) {
                drop(fd);
                continue;
            }
            if (direct)
                c.Pending = QByteArray(buffer + used, got - used);
            else
                c.Pending.remove(0, used);
            // Answers are small; a master that does not read them gets its connection closed
            // rather than holding up the others.
            if (!answers.isEmpty() &&
                ::send(fd, answers.constData(), static_cast<size_t>(answers.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT) != answers.size())
                drop(fd);
        }
    }
    for (const auto &[fd, c] : connections)
        ::close(fd);
    ::close(ep);
}
