#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// A TCP client at its plainest, for the tests and benchmarks that speak raw MODBUS/TCP frames to
// a server on this machine: a blocking socket and nothing else, so that it needs no descriptor
// beyond its own, runs on any thread and sees every byte. Header only: the benchmarks use it
// without the test support library.

struct LoopbackOptions
{
    int ReceiveTimeoutSeconds = 0; // a read that waits longer fails; 0 waits for ever
    bool NoDelay = false;          // every frame goes out at once (TCP_NODELAY)
};

// Connects Fd, or a new socket when Fd is -1, to 127.0.0.1:Port. Returns the connected socket,
// or -1 with the socket closed when nothing accepts.
inline int ConnectLoopback(quint16 Port, LoopbackOptions Options = {}, int Fd = -1)
{
    if (Fd < 0)
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return -1;
    if (Options.ReceiveTimeoutSeconds > 0) {
        const timeval limit{Options.ReceiveTimeoutSeconds, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    if (Options.NoDelay) {
        const int one = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        ::close(Fd);
        return -1;
    }
    return Fd;
}

// Sends all of Bytes; false when the connection fails first. A closed connection gives false,
// not SIGPIPE.
inline bool SendFully(int Fd, const QByteArray &Bytes)
{
    qsizetype sent = 0;
    while (sent < Bytes.size()) {
        const ssize_t n =
            ::send(Fd, Bytes.constData() + sent, size_t(Bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads exactly Size bytes into Buffer; false when the connection ends, fails or stays silent
// beyond its receive timeout first.
inline bool ReceiveFully(int Fd, void *Buffer, size_t Size)
{
    size_t got = 0;
    while (got < Size) {
        const ssize_t n = ::recv(Fd, static_cast<char *>(Buffer) + got, Size - got, 0);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}
