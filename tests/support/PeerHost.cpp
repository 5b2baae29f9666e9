/*
 * Makes a second host for the tests out of a network namespace. An unshare --net sleep 3600 child
 * holds the namespace, and a veth pair joins it to this one, with an address on each side and a
 * fixed MAC on the peer's end. Commands reach the peer through nsenter: Run waits for them to
 * finish, while Start leaves them running. The datagram sender and the listener are Python scripts
 * started that way. WaitUntilReady turns a peer that never printed a line, or never took
 * connections, into a message with its command and output.
 */
#include "tests/support/PeerHost.h"

#include "tests/support/PeerScripts.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {
// Numbers each PeerHost so interface names differ: the second one made uses vxl2 and vxp2.
int Counter = 0;

QByteArray NetNamespace(const QByteArray &pid)
{
    char buf[64] = {};
    // The link target names the namespace, so equal targets mean the same namespace. readlink does
    // not terminate the string, so only its n bytes are used, and a failure gives an empty result.
    const ssize_t n = ::readlink(("/proc/" + pid + "/ns/net").constData(), buf, sizeof buf - 1);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}
} // namespace

int PeerHost::Local(const QStringList &Command, QByteArray *Output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Command.first(), Command.mid(1));
    // A command that runs past 15 s is killed and reported as -1, the same as a crash.
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (Output)
        *Output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

PeerHost::PeerHost(const QString &LocalAddress, const QString &PeerAddress, const QString &PeerMac)
    : FLocal(LocalAddress), FPeer(PeerAddress), FMac(PeerMac)
{
    // Outside the private namespace, the constructor sets FError and stops before touching any
    // interface.
    if (qEnvironmentVariable("VELOX_NETNS") != QLatin1String("1")) {
        FError = QStringLiteral("not inside a private network namespace");
        return;
    }
    const int n = ++Counter;
    FLocalIf = QStringLiteral("vxl%1").arg(n);
    FPeerIf = QStringLiteral("vxp%1").arg(n);
    FHolder.start(QStringLiteral("unshare"),
                  {QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("3600")});
    if (!FHolder.waitForStarted()) {
        FError = QStringLiteral("cannot start unshare");
        return;
    }
    const QString pid = QString::number(FHolder.processId());
    const QByteArray ours = NetNamespace("self");
    // unshare may still be in this namespace right after it starts; this waits up to 2 s for it to
    // move, and goes on regardless after that.
    for (int i = 0; i < 400; ++i) { // wait until the holder has its own namespace
        const QByteArray theirs = NetNamespace(pid.toLatin1());
        if (!theirs.isEmpty() && theirs != ours)
            break;
        QThread::msleep(5);
    }
    // The peer end of the pair is created directly inside the holder's namespace; only the local
    // end is configured from here.
    const QList<QStringList> setup = {
        {"ip", "link", "add", FLocalIf, "type", "veth", "peer", "name", FPeerIf, "netns", pid},
        {"ip", "addr", "add", FLocal + "/24", "dev", FLocalIf},
        {"ip", "link", "set", FLocalIf, "up"},
    };
    QByteArray out;
    for (const QStringList &c : setup) {
        if (Local(c, &out) != 0) {
            FError = c.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(out);
            return;
        }
    }
    // These run inside the peer namespace, where the new loopback starts down.
    const QList<QStringList> peer = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "set", FPeerIf, "address", FMac},
        {"ip", "addr", "add", FPeer + "/24", "dev", FPeerIf},
        {"ip", "link", "set", FPeerIf, "up"},
    };
    for (const QStringList &c : peer) {
        if (Run(c, &out) != 0) {
            FError = c.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(out);
            return;
        }
    }
    // Only a constructor that got through every step leaves FReady true; any failure leaves the
    // reason in FError.
    FReady = true;
}

PeerHost::~PeerHost()
{
    // Killing the holder ends its namespace, and deleting the local veth end removes its pair too.
    // FLocalIf is empty when the constructor stopped at the environment check.
    FHolder.kill();
    FHolder.waitForFinished();
    if (!FLocalIf.isEmpty())
        Local({"ip", "link", "del", FLocalIf});
}

QStringList PeerHost::InPeer(const QStringList &Command) const
{
    return QStringList{"nsenter", "-t", QString::number(FHolder.processId()), "-n", "--"} + Command;
}

int PeerHost::Run(const QStringList &Command, QByteArray *Output, int TimeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList c = InPeer(Command);
    p.start(c.first(), c.mid(1));
    if (!p.waitForFinished(TimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (Output)
        *Output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::unique_ptr<QProcess> PeerHost::Start(const QStringList &Command)
{
    auto p = std::make_unique<QProcess>();
    const QStringList c = InPeer(Command);
    p->start(c.first(), c.mid(1));
    // The caller owns the process, which keeps running after this returns.
    p->waitForStarted();
    return p;
}

int PeerHost::RunPython(const QString &Script, QByteArray *Output, int TimeoutMs)
{
    return Run({PeerPython, "-c", Script}, Output, TimeoutMs);
}

namespace {
QStringList SendCommand(const QString &From, const QList<PeerDatagram> &Datagrams,
                        double GapSeconds)
{
    // The script gets the peer's address, SendPort and the gap, then one host,port,hex argument
    // per datagram: port 502 with bytes 0x41 0x42 gives <host>,502,4142.
    QStringList command{PeerPython,
                        "-c",
                        PeerSend,
                        From,
                        QString::number(PeerHost::SendPort),
                        QString::number(GapSeconds)};
    for (const PeerDatagram &d : Datagrams)
        command << QStringLiteral("%1,%2,%3")
                       .arg(d.Host)
                       .arg(d.Port)
                       .arg(QString::fromLatin1(d.Data.toHex()));
    return command;
}
} // namespace

int PeerHost::SendDatagrams(const QList<PeerDatagram> &Datagrams, double GapSeconds)
{
    // Waits for the script to finish; StartSending below returns while it still runs.
    return Run(SendCommand(FPeer, Datagrams, GapSeconds));
}

std::unique_ptr<QProcess> PeerHost::StartSending(const QList<PeerDatagram> &Datagrams,
                                                 double GapSeconds)
{
    return Start(SendCommand(FPeer, Datagrams, GapSeconds));
}

std::unique_ptr<QProcess> PeerHost::Listen(quint16 Port, double Seconds, QString &Failed)
{
    auto listener =
        Start({PeerPython, "-c", PeerListen, QString::number(Port), QString::number(Seconds)});
    Failed = WaitUntilReady(*listener);
    if (Failed.isEmpty()) {
        // WaitUntilReady leaves the first line unread, so it is taken here and must be exactly
        // ready.
        const QByteArray first = listener->readLine().trimmed();
        if (first != "ready")
            Failed = QStringLiteral("the listener said \"%1\" for \"ready\"")
                         .arg(QString::fromLocal8Bit(first));
    }
    return listener;
}

QList<QByteArray> PeerHost::Heard(QProcess &Listener, int TimeoutMs)
{
    // Waits up to TimeoutMs for the listener to end, then takes everything it printed as lines; no
    // output gives an empty list.
    Listener.waitForFinished(TimeoutMs);
    const QByteArray all = Listener.readAll().trimmed();
    return all.isEmpty() ? QList<QByteArray>{} : all.split('\n');
}

QString WaitUntilReady(QProcess &Peer, quint16 Port, int TimeoutMs)
{
    const QDeadlineTimer deadline(TimeoutMs);
    QString problem;
    // First wait: for one whole line, in steps of at most 100 ms, without reading it.
    while (problem.isEmpty() && !Peer.canReadLine()) {
        if (Peer.state() == QProcess::NotRunning)
            problem = QStringLiteral("the peer ended before it was ready");
        else if (deadline.hasExpired())
            problem = QStringLiteral("the peer wrote no line in %1 ms").arg(TimeoutMs);
        else
            Peer.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
    }
    while (problem.isEmpty() && Port != 0) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), Port);
        if (probe.waitForConnected(100))
            break;
        if (Peer.state() == QProcess::NotRunning)
            problem = QStringLiteral("the peer ended before it accepted connections on port %1")
                          .arg(Port);
        else if (deadline.hasExpired())
            problem = QStringLiteral("nothing accepted connections on port %1 in %2 ms")
                          .arg(Port)
                          .arg(TimeoutMs);
        else
            QTest::qWait(50);
    }
    if (problem.isEmpty())
        return {};
    if (Peer.state() != QProcess::NotRunning) {
        Peer.kill();
        Peer.waitForFinished(5000);
    }
    QStringList command{Peer.program()}; // without the script, which would bury the message
    const QStringList args = Peer.arguments();
    // The argument after -c is replaced, so python -c <text> 502 prints as python -c <script> 502.
    for (qsizetype i = 0; i < args.size(); ++i)
        command << (i > 0 && args[i - 1] == QLatin1String("-c") ? QStringLiteral("<script>")
                                                                : args[i]);
    problem += QStringLiteral(" (%1").arg(command.join(u' '));
    if (Peer.error() == QProcess::FailedToStart)
        problem += QStringLiteral(": ") + Peer.errorString();
    else if (Peer.exitStatus() == QProcess::NormalExit)
        problem += QStringLiteral(", exit code %1").arg(Peer.exitCode());
    problem += QStringLiteral(")");
    const QByteArray out = Peer.readAllStandardOutput().trimmed();
    const QByteArray err = Peer.readAllStandardError().trimmed();
    if (!out.isEmpty())
        problem += QStringLiteral("\n--- its output:\n") + QString::fromLocal8Bit(out);
    if (!err.isEmpty())
        problem += QStringLiteral("\n--- its errors:\n") + QString::fromLocal8Bit(err);
    return problem;
}
