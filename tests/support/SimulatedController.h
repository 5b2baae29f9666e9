#pragma once

#include "link/PacketCrc.h"
#include "tests/support/PeerHost.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>

// A controller simulated by a Python program on the second test host. It listens on the ports
// its rules name and answers each request that a rule matches with the rule's replies: to the
// requester's address and port, after their delays, from the listening socket or from another
// local address and port of the peer. It reports every datagram it gets and every reply it sends.

// The peer's program: the plan (JSON) in argv[1]; prints "ready", then
// "got <port> <hex or -> <from address> <from port> <to address> <monotonic seconds>" and
// "sent <hex or -> <monotonic seconds>".
inline constexpr const char *SimulatedControllerScript = R"(
import json, select, socket, sys, time
plan = json.loads(sys.argv[1])
PKTINFO = getattr(socket, 'IP_PKTINFO', 8)
listen = {}
for port in plan['listen']:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.IPPROTO_IP, PKTINFO, 1)
    s.bind(('', port))
    listen[s] = port
senders = {}
def sender(frm, port):
    if not frm:
        return next(s for s, p in listen.items() if p == port)
    key = (frm[0], frm[1])
    if key not in senders:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(key)
        senders[key] = s
    return senders[key]
for rule in plan['rules']:
    for r in rule['replies']:
        sender(r.get('from'), rule['port'])
print('ready', flush=True)
pending = []
while True:
    timeout = max(0, min(p[0] for p in pending) - time.monotonic()) if pending else None
    readable, _, _ = select.select(list(listen) + list(senders.values()), [], [], timeout)
    for s in readable:
        data, anc, flags, addr = s.recvmsg(4096, socket.CMSG_SPACE(12))
        now = time.monotonic()
        if s not in listen:
            continue
        port = listen[s]
        to = '?'
        for level, kind, c in anc:
            if level == socket.IPPROTO_IP and kind == PKTINFO:
                to = socket.inet_ntoa(c[8:12])
        print('got', port, data.hex() or '-', addr[0], addr[1], to, '%.6f' % now, flush=True)
        for rule in plan['rules']:
            if rule['port'] == port and rule.get('match') in (None, data.hex()):
                for r in rule['replies']:
                    pending.append((now + r['delay'], sender(r.get('from'), port),
                                    bytes.fromhex(r['data']), addr))
                break
    now = time.monotonic()
    due = sorted((p for p in pending if p[0] <= now), key=lambda p: p[0])
    pending = [p for p in pending if p[0] > now]
    for when, s, data, to in due:
        s.sendto(data, to)
        print('sent', data.hex() or '-', '%.6f' % time.monotonic(), flush=True)
)";

struct ControllerReply
{
    QByteArray Data;
    double Delay = 0;
    QString FromIP; // empty: from the listening socket
    quint16 FromPort = 0;
};

struct ControllerRule
{
    quint16 Port = 0;
    QByteArray Match; // the whole request; see AnyRequest
    QList<ControllerReply> Replies;
    bool AnyRequest = false;
};

// What the controller got.
struct HeardDatagram
{
    quint16 Port = 0;
    QByteArray Data;
    QString FromIP;
    quint16 FromPort = 0;
    QString ToIP; // the destination address in the datagram's header
    double Time = 0;
};

inline QByteArray WithCrc(QByteArray Text)
{
    AppendCrc(Text);
    return Text;
}

// Text with a trailer that does not match it (and holds no zero byte).
inline QByteArray WithBadCrc(const QByteArray &Text)
{
    QByteArray d = WithCrc(Text);
    for (qsizetype i = d.size() - 2; i < d.size(); ++i)
        d[i] = d[i] == 0x01 ? char(0x02) : char(d[i] ^ 0x01);
    return d;
}

// A discovery answer: FE, Length, 02, sixteen bytes, then Info from offset 19, zeros up to 82.
inline QByteArray DiscoveryAnswer(quint8 Length, const QByteArray &Info)
{
    QByteArray d = QByteArray::fromHex("FE") + char(Length) + QByteArray::fromHex("02") +
                   QByteArray(16, '\x11') + Info;
    if (d.size() < 82)
        d += QByteArray(82 - d.size(), '\0');
    return d;
}

// Gives the peer one more address on its link, for answers from an address that was not asked.
inline bool AddPeerAddress(PeerHost &Peer, const QString &Address)
{
    return Peer.Run({"ip", "addr", "add", Address + "/24", "dev", Peer.PeerInterface()}) == 0;
}

class SimulatedController
{
public:
    SimulatedController(PeerHost &Peer, const QList<ControllerRule> &Rules)
    {
        QJsonArray ports, rules;
        for (const ControllerRule &r : Rules) {
            if (!ports.contains(r.Port))
                ports.append(r.Port);
            QJsonArray replies;
            for (const ControllerReply &reply : r.Replies) {
                QJsonObject o{{"data", QString::fromLatin1(reply.Data.toHex())},
                              {"delay", reply.Delay}};
                if (!reply.FromIP.isEmpty())
                    o["from"] = QJsonArray{reply.FromIP, reply.FromPort};
                replies.append(o);
            }
            QJsonObject rule{{"port", r.Port}, {"replies", replies}};
            rule["match"] = r.AnyRequest ? QJsonValue() : QString::fromLatin1(r.Match.toHex());
            rules.append(rule);
        }
        const QJsonObject plan{{"listen", ports}, {"rules", rules}};
        FProcess =
            Peer.Start({PeerPython, "-c", SimulatedControllerScript,
                        QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
        FFailed = WaitUntilReady(*FProcess);
        if (FFailed.isEmpty() && FProcess->readLine().trimmed() != "ready")
            FFailed = QStringLiteral("the simulated controller did not say \"ready\"");
    }
    ~SimulatedController()
    {
        FProcess->kill();
        FProcess->waitForFinished();
    }
    SimulatedController(const SimulatedController &) = delete;
    SimulatedController &operator=(const SimulatedController &) = delete;

    QString Failed() const { return FFailed; }

    // Everything heard so far; waits up to TimeoutMs until at least Count datagrams were.
    QList<HeardDatagram> Heard(int Count = 0, int TimeoutMs = 10000)
    {
        QDeadlineTimer deadline(TimeoutMs);
        Collect();
        while (FHeard.size() < Count && !deadline.hasExpired()) {
            FProcess->waitForReadyRead(50);
            Collect();
        }
        return FHeard;
    }
    // When each reply went, in the peer's monotonic seconds.
    QList<double> SentTimes()
    {
        Collect();
        return FSent;
    }

private:
    void Collect()
    {
        while (FProcess->canReadLine()) {
            const QList<QByteArray> w = FProcess->readLine().trimmed().split(' ');
            if (w.value(0) == "got" && w.size() == 7) {
                FHeard.append({quint16(w[1].toUInt()),
                               w[2] == "-" ? QByteArray() : QByteArray::fromHex(w[2]),
                               QString::fromLatin1(w[3]), quint16(w[4].toUInt()),
                               QString::fromLatin1(w[5]), w[6].toDouble()});
            } else if (w.value(0) == "sent" && w.size() == 3) {
                FSent.append(w[2].toDouble());
            }
        }
    }

    std::unique_ptr<QProcess> FProcess;
    QString FFailed;
    QList<HeardDatagram> FHeard;
    QList<double> FSent;
};

// Starts a simulated controller and fails the test function when it does not come up.
#define START_CONTROLLER(Name, Peer, ...)                                                          \
    SimulatedController Name(Peer, __VA_ARGS__);                                                   \
    QVERIFY2(Name.Failed().isEmpty(), qPrintable(Name.Failed()))
