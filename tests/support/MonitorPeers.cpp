/*
 * Starts one of the monitor's slave scripts on the second host and waits until it is both ready
 * and reachable from here; SlaveLog gathers what a slave prints, line by line.
 */
#include "tests/support/MonitorPeers.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

std::unique_ptr<QProcess> StartMonitorSlave(PeerHost &Peer, const char *Script,
                                            const QStringList &Arguments, quint16 Port,
                                            QString &Failed)
{
    auto slave = Peer.Start(QStringList{PeerPython, "-c", Script} + Arguments);
    Failed = WaitUntilReady(*slave);
    const QDeadlineTimer deadline(15000);
    // Probes the slave's port at the host's address for up to 15 s, and fails early with the
    // slave's error output if it exits.
    while (Failed.isEmpty()) {
        QTcpSocket probe;
        probe.connectToHost(Peer.PeerAddress(), Port);
        if (probe.waitForConnected(200))
            break;
        if (slave->state() == QProcess::NotRunning || deadline.hasExpired())
            Failed = QStringLiteral("the slave took no connection on port %1: %2")
                         .arg(Port)
                         .arg(QString::fromLocal8Bit(slave->readAllStandardError()));
        else
            QTest::qWait(50);
    }
    return slave;
}

const QStringList &SlaveLog::Lines()
{
    while (FSlave.canReadLine())
        FLines << QString::fromLocal8Bit(FSlave.readLine()).trimmed();
    return FLines;
}

int SlaveLog::Count(const QString &Prefix)
{
    int n = 0;
    for (const QString &line : Lines())
        n += line.startsWith(Prefix) ? 1 : 0;
    return n;
}
