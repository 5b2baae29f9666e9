#pragma once

#include <QByteArray>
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

    // Runs a command in the peer's namespace and waits for it.
    int Run(const QStringList &Command, QByteArray *Output = nullptr, int TimeoutMs = 15000);
    // Starts a command in the peer's namespace and leaves it running.
    std::unique_ptr<QProcess> Start(const QStringList &Command);
    // Runs a Python script in the peer's namespace.
    int RunPython(const QString &Script, QByteArray *Output = nullptr, int TimeoutMs = 15000);

    // Runs a command in the test's own namespace.
    static int Local(const QStringList &Command, QByteArray *Output = nullptr);

private:
    QStringList InPeer(const QStringList &Command) const;

    QProcess FHolder; // keeps the peer's namespace alive
    QString FLocal, FPeer, FMac, FLocalIf, FPeerIf, FError;
    bool FReady = false;
};
