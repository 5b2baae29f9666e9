#pragma once

#include "modbus/SlaveRequestHandler.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The commander's MODBUS/TCP slave server. A thread accepts masters, and each connection is
// served on a thread of its own, so a master that sends half a frame, or nothing, delays nobody
// else; connections stay open between requests. Frames are cut by the MBAP length field; a frame
// whose length field is impossible closes that connection and nothing else. Answers come from
// SlaveRequestHandler with the registers given at construction, on the connection's thread.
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

    // Raises VeloxError when it cannot listen; the text names the fix for a protected port.
    void Start(quint16 Port = DefaultPort, const QHostAddress &Address = QHostAddress::AnyIPv4);
    void Stop();
    bool Active() const { return FListenFd >= 0; }
    quint16 ServerPort() const { return FPort; }

    // Connections open now; for tests.
    int ConnectionCount() const { return FConnections; }

private:
    struct Connection
    {
        int Fd = -1;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void Accept(SlaveSettings Settings);
    void Serve(Connection *C, SlaveSettings Settings);
    void ReapFinished();

    ISlaveRegisterAccess &FRegisters;
    int FListenFd = -1;
    int FWakeFd = -1;
    quint16 FPort = 0;
    std::thread FAcceptor;
    std::mutex FLock; // guards FOpen
    std::list<Connection> FOpen;
    std::atomic<int> FConnections{0};
};
