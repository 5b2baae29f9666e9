// The slave server under faults: masters that vanish without closing, a process out of file
// descriptors, and system calls that fail while the server starts and stops.
#include "modbus/ModbusBytes.h"
#include "modbus/ModbusServer.h"
#include "modbus/SlaveRegisters.h"
#include "platform/VeloxError.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/PeerHost.h"

#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// ---- fault injection ----------------------------------------------------------------------
// The test program's own definitions of these system calls come before the C library's, for the
// server's code as for the C++ library's thread start. They pass every call on unless a fault
// is armed.
namespace Fault {
std::atomic<bool> EventFd{false};
std::atomic<bool> ThreadStart{false};
std::atomic<int> FailWritesTo{-1};
std::atomic<int> LastEventFd{-1};

template <typename F> F Real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace Fault

extern "C" int eventfd(unsigned int count, int flags) noexcept
{
    static const auto real = Fault::Real<int (*)(unsigned int, int)>("eventfd");
    if (Fault::EventFd) {
        errno = EMFILE;
        return -1;
    }
    const int fd = real(count, flags);
    Fault::LastEventFd = fd;
    return fd;
}

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static const auto real = Fault::Real<ssize_t (*)(int, const void *, size_t)>("write");
    if (fd >= 0 && fd == Fault::FailWritesTo) {
        errno = EIO;
        return -1;
    }
    return real(fd, data, size);
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*start)(void *), void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = Fault::Real<Create>("pthread_create");
    if (Fault::ThreadStart)
        return EAGAIN;
    return real(thread, attributes, start, argument);
}

namespace {

using namespace std::chrono_literals;

// A master on a plain blocking socket, so that it needs no descriptor beyond its own; an answer
// that does not come within 5 s counts as none.
int Connect(quint16 port, int fd = -1)
{
    return ConnectLoopback(port, {.ReceiveTimeoutSeconds = 5}, fd);
}

// Reads register 10 and returns its value as four hex digits, or what went wrong.
QByteArray Ask(int fd, quint16 tid)
{
    const QByteArray request = ModbusBytes::Frame(tid, 0, QByteArray::fromHex("03000a0001"));
    if (!SendFully(fd, request))
        return "send failed";
    QByteArray answer(11, '\0');
    if (!ReceiveFully(fd, answer.data(), size_t(answer.size())))
        return "no answer";
    return answer.right(2).toHex();
}

// The next line the peer prints, without its end; empty when none comes within 10 s.
QByteArray ReadLine(QProcess &peer)
{
    for (int i = 0; i < 100 && !peer.canReadLine(); ++i)
        peer.waitForReadyRead(100);
    return peer.readLine().trimmed();
}

double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs Work on a thread of its own. A call that never returns ends the test program with a
// message rather than hanging it.
void MustReturn(const char *what, const std::function<void()> &work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, work] {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(10s) != std::future_status::ready)
        qFatal("%s did not return", what);
}

// Lowers this process's descriptor limit for as long as it lives.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &FSaved);
        rlimit lowered = FSaved;
        lowered.rlim_cur = limit;
        FOk = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { Restore(); }
    bool Ok() const { return FOk; }
    void Restore() { ::setrlimit(RLIMIT_NOFILE, &FSaved); }

private:
    rlimit FSaved{};
    bool FOk = false;
};

// A master on the second host: reads register 10 once, then waits. Each line on its input sends
// a write of 0x1234 to register 11 and prints the answer, if one comes.
const char *const IdleMaster = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])))
s.sendall(bytes.fromhex('0001 0000 0006 00 03 000a 0001'))
print(s.recv(260).hex(), flush=True)
for line in sys.stdin:
    s.sendall(bytes.fromhex('0002 0000 0006 00 06 000b 1234'))
    print(s.recv(260).hex(), flush=True)
)";

enum class Vanish
{
    No,
    LinkDown,
    AnswerLost
};
enum class StartFault
{
    None,
    EventFd,
    ThreadStart,
    KeepAliveRange,
    WakeWrite
};

} // namespace

Q_DECLARE_METATYPE(KeepAliveTimes)

class TestSlaveServer : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TSlaveRegisters> FRegisters;
    std::unique_ptr<TModbusServer> FServer;

    void MakeSlave()
    {
        FRegisters = std::make_unique<TSlaveRegisters>();
        FRegisters->SetBounds(0, 100);
        FRegisters->SetSlaveRegister(10, 1010);
        FServer = std::make_unique<TModbusServer>(*FRegisters);
        FServer->Settings = {0, 100, 0, 0};
    }

private slots:
    void cleanup()
    {
        Fault::EventFd = false;
        Fault::ThreadStart = false;
        Fault::FailWritesTo = -1;
        if (FServer)
            MustReturn("Stop", [this] { FServer->Stop(); });
        FServer.reset();
        FRegisters.reset();
    }

    // ---- keep-alive ---------------------------------------------------------------------

    void connectionSetUp_data()
    {
        QTest::addColumn<KeepAliveTimes>("times");
        QTest::addColumn<int>("userTimeoutMs");
        QTest::newRow("defaults: dead after 10 + 3 x 3 s") << KeepAliveTimes{} << 19000;
        QTest::newRow("short") << KeepAliveTimes{1, 2, 4} << 9000;
        QTest::newRow("longest") << KeepAliveTimes{32767, 32767, 127} << 2147483647;
    }

    void connectionSetUp()
    {
        QFETCH(KeepAliveTimes, times);
        QFETCH(int, userTimeoutMs);
        QVERIFY(times.Valid());
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(TModbusServer::PrepareConnection(fd, times));
        const auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
        };
        QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), times.IdleSeconds);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), times.IntervalSeconds);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), times.Probes);
        QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), userTimeoutMs);
        QCOMPARE(option(IPPROTO_TCP, TCP_NODELAY), 1);
        timeval sendLimit{};
        socklen_t size = sizeof sendLimit;
        ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, &size);
        QCOMPARE(sendLimit.tv_sec, 5);
        ::close(fd);

        // What is no TCP socket cannot be watched, and says so.
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(!TModbusServer::PrepareConnection(udp, times));
        ::close(udp);
    }

    void vanishedMastersAreDropped_data()
    {
        QTest::addColumn<Vanish>("vanish");
        QTest::newRow("alive and idle: stays") << Vanish::No;
        QTest::newRow("its link goes down") << Vanish::LinkDown;
        QTest::newRow("its answers are never acknowledged") << Vanish::AnswerLost;
    }

    // A master on a second host connects, is served, and then goes quiet. Unless it really is
    // gone, the connection stays; once it is, the server drops it after the keep-alive times.
    void vanishedMastersAreDropped()
    {
        QFETCH(Vanish, vanish);
        PeerHost host;
        QVERIFY2(host.Ready(), qPrintable(host.Error()));
        MakeSlave();
        FServer->KeepAlive = {1, 1, 2}; // dead after 3 s
        FServer->Start(0);
        auto master = host.Start({PeerPython, "-c", IdleMaster, host.LocalAddress(),
                                  QString::number(FServer->ServerPort())});
        auto endMaster = qScopeGuard([&] {
            master->kill();
            master->waitForFinished();
        });
        const QString failed = WaitUntilReady(*master); // its first answer, or why not
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(ReadLine(*master), QByteArray("00010000000500030203f2"));
        QCOMPARE(FServer->ConnectionCount(), 1);

        const QString blackhole = host.PeerAddress() + "/32";
        auto removeRoute = qScopeGuard([&] {
            if (vanish == Vanish::AnswerLost)
                PeerHost::Local({"ip", "route", "del", "blackhole", blackhole});
        });
        switch (vanish) {
        case Vanish::No:
            QTest::qWait(2 * FServer->KeepAlive.DeadAfterMs());
            QCOMPARE(FServer->ConnectionCount(), 1);
            master->write("\n");
            QCOMPARE(ReadLine(*master), QByteArray("0002000000060006000b1234"));
            return;
        case Vanish::LinkDown: {
            // The peer's end of the pair goes down: nothing it sends or is sent arrives.
            QByteArray out;
            host.Run({"ip", "-o", "-4", "addr", "show", "to", host.PeerAddress()}, &out);
            const QList<QByteArray> fields = out.simplified().split(' ');
            QVERIFY2(fields.size() > 1, out.constData());
            QCOMPARE(host.Run({"ip", "link", "set", QString::fromLatin1(fields[1]), "down"}), 0);
            break;
        }
        case Vanish::AnswerLost:
            // The master's request still arrives, but nothing the server sends reaches it: the
            // answer waits for an acknowledgement that never comes.
            QCOMPARE(PeerHost::Local({"ip", "route", "add", "blackhole", blackhole}), 0);
            master->write("\n");
            QTRY_COMPARE(FRegisters->GetSlaveRegister(11), quint16(0x1234));
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(FServer->ConnectionCount(), 0, 20000);
    }

    // ---- out of descriptors -------------------------------------------------------------

    // With the descriptor limit reached, masters beyond it wait in the listening queue: the
    // accept thread does not spin, the open connections go on being served, and a waiting
    // master is served as soon as a descriptor is free again.
    void outOfDescriptors()
    {
        MakeSlave();
        FServer->Start(0);
        const quint16 port = FServer->ServerPort();
        // The masters' sockets exist before the limit is lowered; only the server needs more.
        std::vector<int> masters(16);
        for (int &fd : masters)
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto closeMasters = qScopeGuard([&] {
            for (int fd : masters)
                if (fd >= 0)
                    ::close(fd);
        });
        // The lowest free descriptor: nothing below it is free.
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(next >= 0);
        ::close(next);
        constexpr int Room = 6;
        DescriptorLimit limit(rlim_t(next + Room));
        QVERIFY(limit.Ok());

        for (int &fd : masters) {
            fd = Connect(port, fd);
            QVERIFY(fd >= 0);
        }
        QTRY_COMPARE(FServer->ConnectionCount(), Room);

        // A second of waiting while the listening socket holds masters it cannot take.
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(1s);
        const double used = ProcessCpuSeconds() - before;
        QVERIFY2(used < 0.2, qPrintable(QStringLiteral("%1 s of CPU in 1 s").arg(used)));
        QCOMPARE(FServer->ConnectionCount(), Room);

        for (int i = 0; i < Room; ++i)
            QCOMPARE(Ask(masters[size_t(i)], quint16(i)), QByteArray("03f2"));

        // One master leaves: the first one waiting takes its place (and the one after, as the
        // master's own socket was a descriptor of this process too).
        ::close(masters[0]);
        masters[0] = -1;
        QCOMPARE(Ask(masters[Room], 100), QByteArray("03f2"));

        // All descriptors free again: every waiting master is served.
        limit.Restore();
        for (size_t i = Room + 1; i < masters.size(); ++i)
            QCOMPARE(Ask(masters[i], quint16(i)), QByteArray("03f2"));
        QCOMPARE(FServer->ConnectionCount(), int(masters.size()) - 1);
    }

    // ---- start and stop -----------------------------------------------------------------

    void startAndStopFailures_data()
    {
        QTest::addColumn<StartFault>("fault");
        QTest::newRow("no wake-up descriptor") << StartFault::EventFd;
        QTest::newRow("no accept thread") << StartFault::ThreadStart;
        QTest::newRow("keep-alive times out of range") << StartFault::KeepAliveRange;
        QTest::newRow("the wake-up cannot be written at Stop") << StartFault::WakeWrite;
    }

    // A failure while starting is a failure to listen that leaves nothing open; Stop and the
    // destructor return whatever failed; the same server starts on the same port afterwards.
    void startAndStopFailures()
    {
        QFETCH(StartFault, fault);
        constexpr quint16 Port = 5502;
        MakeSlave();
        if (fault == StartFault::WakeWrite) {
            FServer->Start(Port);
            Fault::FailWritesTo = Fault::LastEventFd.load();
        } else {
            Fault::EventFd = fault == StartFault::EventFd;
            Fault::ThreadStart = fault == StartFault::ThreadStart;
            if (fault == StartFault::KeepAliveRange)
                FServer->KeepAlive.Probes = 0;
            QVERIFY_THROWS_EXCEPTION(VeloxError, FServer->Start(Port));
            Fault::EventFd = false;
            Fault::ThreadStart = false;
            QVERIFY(!FServer->Active());
            QCOMPARE(Connect(Port), -1); // the listening socket was closed
        }
        MustReturn("Stop", [this] { FServer->Stop(); });
        QVERIFY(!FServer->Active());
        Fault::FailWritesTo = -1;

        FServer->KeepAlive = {};
        FServer->Start(Port);
        const int master = Connect(Port);
        QVERIFY(master >= 0);
        QCOMPARE(Ask(master, 1), QByteArray("03f2"));
        ::close(master);
        MustReturn("Destruction", [this] { FServer.reset(); });
    }
};

QTEST_GUILESS_MAIN(TestSlaveServer)
#include "tst_slaveserver.moc"
