/*
 * Wraps one blocking IPv4 datagram socket for request and answer exchanges with controllers. Open
 * binds it to BoundIP and BoundPort with address reuse and the broadcast setting, and SendBuffer
 * and ReceiveBuffer open it on first use. Sending resolves the host each time. Receiving waits
 * with poll on a fixed deadline while also watching the stop signal's descriptor. Close or the
 * destructor releases the descriptor.
 */
#include "link/UdpClientSocket.h"

#include "link/UdpSocketError.h"
#include "platform/Ipv4.h"
#include "platform/PrivilegedPorts.h"
#include "platform/StopSignal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

UdpClientSocket::~UdpClientSocket()
{
    Close();
}

void UdpClientSocket::Open()
{
    // Closing first makes a second Open replace the socket. An empty BoundIP leaves local at 0,
    // which binds to any address.
    Close();
    std::uint32_t local = 0;
    if (!BoundIP.trimmed().isEmpty() && !ParseDottedQuad(BoundIP, local))
        RaiseSocketError(QStringLiteral("Invalid local address: %1").arg(BoundIP));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        RaiseSocketError(errno);
    const int on = 1;
    const int broadcast = BroadcastEnabled ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(local);
    a.sin_port = htons(BoundPort);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        // errno is saved before close can change it. FFd is only set after a successful bind, so a
        // failure leaves the socket inactive.
        const int err = errno;
        ::close(fd);
        if ((err == EACCES || err == EPERM) && IsPrivilegedPort(BoundPort))
            RaiseSocketError(QStringLiteral("Cannot use port %1: %2")
                                 .arg(BoundPort)
                                 .arg(PrivilegedPortAdvice()));
        RaiseSocketError(err);
    }
    FFd = fd;
}

void UdpClientSocket::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

void UdpClientSocket::SendBuffer(const QString &ToHost, quint16 ToPort, const QByteArray &Data)
{
    if (FFd < 0)
        Open();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ResolveIPv4(ToHost));
    to.sin_port = htons(ToPort);
    if (::sendto(FFd, Data.constData(), static_cast<size_t>(Data.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        RaiseSocketError(errno);
}

int UdpClientSocket::ReceiveBuffer(QByteArray &Data, QString &PeerIP, quint16 &PeerPort,
                                   int TimeoutMs, int MaxLength)
{
    if (FFd < 0)
        Open();
    // The deadline is fixed once, so retries after EINTR or EAGAIN only use the time left. A
    // negative TimeoutMs polls without waiting.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
    // The stop signal's descriptor is watched beside the socket, so that a raise ends the wait.
    pollfd p[2] = {{FFd, POLLIN, 0}, {Stop != nullptr ? Stop->Fd() : -1, POLLIN, 0}};
    for (;;) {
        if (Stop != nullptr && Stop->Raised())
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int r = ::poll(p, 2, static_cast<int>(std::max<long long>(left, 0)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            RaiseSocketError(errno);
        // A wake-up on the stop descriptor alone leaves the socket's revents at 0 and ends the
        // wait as a time-out.
        if (r == 0 || p[0].revents == 0)
            return 0;
        // At least one byte is offered; recvfrom cuts a longer datagram to the buffer's size.
        QByteArray buf(std::max(MaxLength, 1), Qt::Uninitialized);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FFd, buf.data(), static_cast<size_t>(buf.size()), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &len);
        // MSG_DONTWAIT keeps a datagram that vanished after poll from blocking past the deadline;
        // the loop then polls again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            RaiseSocketError(errno);
        buf.truncate(n);
        Data = buf;
        PeerIP = FormatIPv4(ntohl(from.sin_addr.s_addr));
        PeerPort = ntohs(from.sin_port);
        return static_cast<int>(n);
    }
}
