#pragma once

#include "modbus/SlaveRequestHandler.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// How a connection notices a master that vanished without closing (cable pulled, machine off):
// after IdleSeconds of silence the system asks the master's host whether the connection is still
// there, every IntervalSeconds, and drops it after Probes questions without an answer. An answer
// that is never acknowledged is given up after the same total time.
struct KeepAliveTimes
{
    int IdleSeconds = 10;
    int IntervalSeconds = 3;
    int Probes = 3;

    // Within what the system accepts.
    bool Valid() const;
    // How long a dead master keeps its connection at most.
    int DeadAfterMs() const;
};

// The commander's MODBUS/TCP slave server. A thread accepts masters, and each connection is
// served on a thread of its own, so a master that sends half a frame, or nothing, delays nobody
// else; connections stay open between requests, and keep-alive drops masters that vanished.
// Frames are cut by the MBAP length field; a frame whose length field is impossible closes that
// connection and nothing else. Answers come from SlaveRequestHandler with the registers given at
// construction, on the connection's thread. When the system runs out of descriptors, new masters
// wait in the listening queue while the open connections go on being served.
class TModbusServer : public QObject
{
    Q_OBJECT
public:
    explicit TModbusServer(ISlaveRegisterAccess &Registers, QObject *parent = nullptr);
    ~TModbusServer() override;

    static constexpr quint16 DefaultPort = 502;
    // Masters served at once; further connections are closed at once.
    static constexpr size_t MaxConnections = 256;

    // Used from the next Start on.
    SlaveSettings Settings;
    KeepAliveTimes KeepAlive;

    // Raises VeloxError when it cannot listen, or when the system refuses anything a running
    // server needs; nothing stays open then. The text names the fix for a protected port.
    void Start(quint16 Port = DefaultPort, const QHostAddress &Address = QHostAddress::AnyIPv4);
    // Returns within a second even when the accept thread cannot be woken.
    void Stop() noexcept;
    bool Active() const { return FListenFd >= 0; }
    quint16 ServerPort() const { return FPort; }

    // Connections open now; for tests.
    int ConnectionCount() const { return FConnections; }

    // Sets up an accepted connection: small answers leave at once, a send to a master that does
    // not read is limited, and keep-alive watches for a master that vanished. False, with errno
    // set, when the system refuses one of them.
    static bool PrepareConnection(int Fd, const KeepAliveTimes &Times);

private:
    struct Connection
    {
        int Fd = -1;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void Accept(SlaveSettings Settings, KeepAliveTimes Times) noexcept;
    void Admit(int Fd, const SlaveSettings &Settings, const KeepAliveTimes &Times) noexcept;
    void Serve(Connection *C, SlaveSettings Settings) noexcept;
    void Exchange(int Fd, const SlaveSettings &Settings);
    void ReapFinished() noexcept;

    ISlaveRegisterAccess &FRegisters;
    int FListenFd = -1;
    int FWakeFd = -1;
    quint16 FPort = 0;
    std::thread FAcceptor;
    std::atomic<bool> FStopping{false};
    std::mutex FLock; // guards FOpen
    std::list<Connection> FOpen;
    std::atomic<int> FConnections{0};
};
