#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// The interpreter every Python test peer runs on: Debian's, which has the packages
// scripts/install-deps.sh installs. A python3 found first on PATH (pyenv, a virtualenv) may not.
inline constexpr const char *PeerPython = "/usr/bin/python3";

// Waits until a long-running peer is ready: it has written a whole line to its standard output
// (left unread for the caller) and, when Port is given, 127.0.0.1:Port accepts a connection.
// Returns an empty string once it is; otherwise why not, with everything the peer wrote (a
// Python traceback, say), and the peer is stopped. Use as
//   const QString failed = WaitUntilReady(peer); QVERIFY2(failed.isEmpty(), qPrintable(failed));
QString WaitUntilReady(QProcess &Peer, quint16 Port = 0, int TimeoutMs = 15000);

// One datagram a second host sends: Data to Host, port Port.
struct PeerDatagram
{
    QString Host;
    quint16 Port = 0;
    QByteArray Data;
};

// A second host for network tests: a network namespace of its own, joined to the test's
// namespace by a veth pair. This side gets LocalAddress/24, the peer PeerAddress/24 and the
// hardware address PeerMac. Everything lives inside the test's private namespace and is gone
// with it.
class PeerHost
{
public:
    PeerHost(const QString &LocalAddress = QStringLiteral("10.77.0.1"),
             const QString &PeerAddress = QStringLiteral("10.77.0.2"),
             const QString &PeerMac = QStringLiteral("02:5A:11:22:33:44"));
    ~PeerHost();
    PeerHost(const PeerHost &) = delete;
    PeerHost &operator=(const PeerHost &) = delete;

    bool Ready() const { return FReady; }
    QString Error() const { return FError; }
    QString LocalAddress() const { return FLocal; }
    QString PeerAddress() const { return FPeer; }
    QString PeerMac() const { return FMac; }
    QString LocalInterface() const { return FLocalIf; }
    QString PeerInterface() const { return FPeerIf; }

    // Runs a command in the peer's namespace and waits for it.
    int Run(const QStringList &Command, QByteArray *Output = nullptr, int TimeoutMs = 15000);
    // Starts a command in the peer's namespace and leaves it running.
    std::unique_ptr<QProcess> Start(const QStringList &Command);
    // Runs a Python script in the peer's namespace.
    int RunPython(const QString &Script, QByteArray *Output = nullptr, int TimeoutMs = 15000);

    // The port the peer sends datagrams from.
    static constexpr quint16 SendPort = 40001;
    // Sends Datagrams in order from PeerAddress():SendPort, GapSeconds apart, and waits until
    // the last has gone. Returns the sender's exit code: 0 when every datagram went.
    int SendDatagrams(const QList<PeerDatagram> &Datagrams, double GapSeconds = 0);
    // The same, left running.
    std::unique_ptr<QProcess> StartSending(const QList<PeerDatagram> &Datagrams, double GapSeconds);
    // Listens on Port for Seconds and prints "hex address port" for every datagram heard;
    // returns once the listener is ready. When it does not become ready, Failed says why.
    std::unique_ptr<QProcess> Listen(quint16 Port, double Seconds, QString &Failed);
    // What a listener heard, a line per datagram; waits for it to end.
    static QList<QByteArray> Heard(QProcess &Listener, int TimeoutMs = 15000);

    // Runs a command in the test's own namespace.
    static int Local(const QStringList &Command, QByteArray *Output = nullptr);

private:
    QStringList InPeer(const QStringList &Command) const;

    QProcess FHolder; // keeps the peer's namespace alive
    QString FLocal, FPeer, FMac, FLocalIf, FPeerIf, FError;
    bool FReady = false;
};

// Skips the test function where no second host can be made (no right to create network
// namespaces, or not run through scripts/netns-run.sh).
#define SKIP_WITHOUT_PEER(Peer)                                                                    \
    do {                                                                                           \
        if (!(Peer).Ready())                                                                       \
            QSKIP(qPrintable(QStringLiteral("no second host: ") + (Peer).Error()));                \
    } while (false)
