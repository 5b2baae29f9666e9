// The receiver under a steady stream from a second host, through the real main window (offscreen):
// the highest rate listed without loss while the window answers, how long a click waits at
// 100,000 datagrams per second, how long a datagram takes to reach the list at 10,000 per second,
// and memory and scrolling with 10,000,000 rows listed.
//
// Runs in a private network namespace (bench.sh): the second host is the tests' PeerHost, a
// namespace of its own on a veth pair. Both sides read the same monotonic clock, so the sender
// stamps each datagram with its time of sending.
#include "BenchFigures.h"
#include "app/uPLCVirtualize.h"
#include "common/AddressHelpers.h"
#include "common/VeloxApplication.h"
#include "receiver/PacketReceiver.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using BenchFigures::ResidentBytes;

using Clock = std::chrono::steady_clock;

constexpr quint16 Port = 58200;
constexpr int DatagramSize = 64;
constexpr int StepSeconds = 10;
constexpr int FirstRate = 50000;
constexpr int RateStep = 25000;
// Steps stop here, so that a run ends in bounded time: 11 steps of about 15 s at most.
constexpr int LastRate = 300000;
constexpr double AnsweringP99Ms = 50;

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Sender mode, run in the second host: --send <address> <port> <count> <rate per second>.
// Datagram i carries i in its first 8 bytes and the monotonic time of its sending in the next 8.
// Prints the seconds the sending took.
int RunSender(char **argv)
{
    const long count = std::atol(argv[4]);
    const double rate = std::atof(argv[5]);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
    ::inet_pton(AF_INET, argv[2], &to.sin_addr);
    char data[DatagramSize];
    std::memset(data, 's', sizeof data);
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        const auto due = start + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / rate));
        // Sleeping is coarse: only for gaps worth it, the rest is spent waiting here.
        if (due - Clock::now() > std::chrono::microseconds(300))
            std::this_thread::sleep_until(due - std::chrono::microseconds(100));
        while (Clock::now() < due) {
        }
        const qint64 sent = NowNs();
        std::memcpy(data, &i, sizeof i);
        std::memcpy(data + 8, &sent, sizeof sent);
        while (::sendto(fd, data, sizeof data, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) <
               0) {
            if (errno != ENOBUFS && errno != EAGAIN)
                return 1;
        }
    }
    std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
    ::close(fd);
    return 0;
}

// Runs the event loop until Done() holds (checked every 10 ms) or TimeoutMs have passed.
template <typename Predicate> void RunUntil(Predicate Done, int TimeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (Done())
            loop.quit();
    });
    QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
    check.start(10);
    loop.exec();
}

double Percentile(std::vector<double> v, double P)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const auto k = static_cast<size_t>(std::min<double>(static_cast<double>(v.size()) - 1,
                                                        P / 100.0 * static_cast<double>(v.size())));
    return v[k];
}

double LoadAverage()
{
    double one = -1;
    FILE *f = std::fopen("/proc/loadavg", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = -1;
        std::fclose(f);
    }
    return one;
}

// Posts an event to the window every 10 ms from a thread of its own and notes how long each
// waited before it ran: the time a click would wait.
class AnswerProbe
{
public:
    explicit AnswerProbe(QObject *Window) : FWindow(Window) {}
    ~AnswerProbe() { Stop(); }

    void Start()
    {
        FWaits.clear();
        FStartedNs = NowNs();
        FRunning = true;
        FThread = std::thread([this] {
            auto next = Clock::now();
            while (FRunning) {
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                const qint64 posted = NowNs();
                QMetaObject::invokeMethod(
                    FWindow,
                    [this, posted] {
                        const double wait = static_cast<double>(NowNs() - posted) / 1e6;
                        if (FWaits.empty() || wait > FWorst) {
                            FWorst = wait;
                            FWorstPostedNs = posted;
                        }
                        FWaits.push_back(wait);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
    void Stop()
    {
        if (!FThread.joinable())
            return;
        FRunning = false;
        FThread.join();
        // The last posted events run now.
        QCoreApplication::processEvents();
    }
    const std::vector<double> &Waits() const { return FWaits; }
    // When the event that waited longest was posted, on the monotonic clock.
    qint64 WorstPostedNs() const { return FWorstPostedNs; }
    qint64 StartedNs() const { return FStartedNs; }

private:
    QObject *FWindow;
    std::atomic<bool> FRunning{false};
    std::thread FThread;
    std::vector<double> FWaits; // written on the window's thread only
    double FWorst = 0;
    qint64 FWorstPostedNs = 0;
    qint64 FStartedNs = 0;
};

// Samples the window thread every millisecond from a thread of its own: its time on a processor
// and waiting in the run queue (schedstat), its state, where in the kernel it sleeps (wchan) and
// in which system call (syscall). Around a long wait of a posted event this tells whether the
// thread was running, runnable but not given a processor, or asleep, and on what.
class ThreadSampler
{
public:
    struct Sample
    {
        qint64 Ns = 0;
        quint64 CpuNs = 0;
        quint64 RunQueueNs = 0;
        char State = '?';
        int Syscall = -2;     // -1: running in user space
        quint64 Argument = 0; // the system call's first argument: a futex's address
        char Wchan[28] = {};
        quint64 ProcessTicks = 0; // this process's threads on a processor (utime + stime)
        quint64 IdleTicks = 0;    // the machine's processors idle (idle + iowait)
    };
    struct Split
    {
        double WallMs = 0;
        double CpuMs = 0;
        double RunQueueMs = 0;
        double AsleepMs = 0;
        QString Sleeps;  // where the sleeping samples were, most first
        QString Longest; // the longest unbroken sleep, its length and where
        // The machine's processors over the same time, in ms of processor time: this process's
        // threads (all of them), idle, and whatever else ran (other processes, the sender).
        double ProcessMs = 0;
        double IdleMs = 0;
        double OthersMs = 0;
    };

    explicit ThreadSampler(pid_t Tid)
    {
        const QByteArray dir = "/proc/self/task/" + QByteArray::number(Tid) + '/';
        FSchedstat = ::open(dir + "schedstat", O_RDONLY | O_CLOEXEC);
        FStat = ::open(dir + "stat", O_RDONLY | O_CLOEXEC);
        FWchan = ::open(dir + "wchan", O_RDONLY | O_CLOEXEC);
        FSyscall = ::open(dir + "syscall", O_RDONLY | O_CLOEXEC);
        FProcessStat = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        FMachineStat = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    }
    ~ThreadSampler()
    {
        Stop();
        for (int fd : {FSchedstat, FStat, FWchan, FSyscall, FProcessStat, FMachineStat})
            if (fd >= 0)
                ::close(fd);
    }
    void Start()
    {
        FSamples.clear();
        FSamples.reserve(200000);
        FRunning = true;
        FThread = std::thread([this] {
            auto next = Clock::now();
            while (FRunning) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                FSamples.push_back(Take());
            }
        });
    }
    void Stop()
    {
        if (!FThread.joinable())
            return;
        FRunning = false;
        FThread.join();
    }

    // What the thread did from FromNs to ToNs (monotonic clock), from the samples around it.
    Split Between(qint64 FromNs, qint64 ToNs) const
    {
        Split r;
        const auto before = std::upper_bound(FSamples.begin(), FSamples.end(), FromNs,
                                             [](qint64 t, const Sample &s) { return t < s.Ns; });
        const auto after = std::lower_bound(FSamples.begin(), FSamples.end(), ToNs,
                                            [](const Sample &s, qint64 t) { return s.Ns < t; });
        if (before == FSamples.begin() || after == FSamples.end())
            return r;
        const Sample &a = *(before - 1);
        const Sample &b = *after;
        r.WallMs = static_cast<double>(b.Ns - a.Ns) / 1e6;
        r.CpuMs = static_cast<double>(b.CpuNs - a.CpuNs) / 1e6;
        r.RunQueueMs = static_cast<double>(b.RunQueueNs - a.RunQueueNs) / 1e6;
        r.AsleepMs = std::max(0.0, r.WallMs - r.CpuMs - r.RunQueueMs);
        const double tickMs = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        r.ProcessMs = static_cast<double>(b.ProcessTicks - a.ProcessTicks) * tickMs;
        r.IdleMs = static_cast<double>(b.IdleTicks - a.IdleTicks) * tickMs;
        r.OthersMs =
            std::max(0.0, r.WallMs * static_cast<double>(std::thread::hardware_concurrency()) -
                              r.ProcessMs - r.IdleMs);
        QHash<QString, int> where;
        qint64 runStart = 0;
        qint64 longest = 0;
        QString longestWhere;
        QString current;
        for (auto it = before - 1; it <= after; ++it) {
            const bool asleep = it->State == 'S' || it->State == 'D';
            QString w = QStringLiteral("%1 %2 syscall %3")
                            .arg(QChar::fromLatin1(it->State))
                            .arg(QString::fromLatin1(it->Wchan))
                            .arg(it->Syscall);
            if (it->Syscall == SYS_futex)
                w += QStringLiteral(" on 0x%1 (%2)")
                         .arg(it->Argument, 0, 16)
                         .arg(MappingOf(it->Argument));
            if (asleep)
                ++where[w];
            if (asleep && w == current) {
                if (it->Ns - runStart > longest) {
                    longest = it->Ns - runStart;
                    longestWhere = w;
                }
            } else {
                current = asleep ? w : QString();
                runStart = it->Ns;
            }
        }
        std::vector<std::pair<int, QString>> v;
        for (auto it = where.cbegin(); it != where.cend(); ++it)
            v.emplace_back(it.value(), it.key());
        std::sort(v.begin(), v.end(), std::greater<>());
        QStringList parts;
        for (size_t i = 0; i < v.size() && i < 4; ++i)
            parts << QStringLiteral("%1 x%2").arg(v[i].second).arg(v[i].first);
        r.Sleeps = parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
        r.Longest = longest > 0 ? QStringLiteral("%1 ms in %2")
                                      .arg(static_cast<double>(longest) / 1e6, 0, 'f', 1)
                                      .arg(longestWhere)
                                : QStringLiteral("none");
        return r;
    }

private:
    // What the address belongs to: the file or kind of the mapping that holds it.
    static QString MappingOf(quint64 Address)
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return QStringLiteral("?");
        while (!maps.atEnd()) {
            const QList<QByteArray> f = maps.readLine().simplified().split(' ');
            const QList<QByteArray> range = f.value(0).split('-');
            bool ok1 = false;
            bool ok2 = false;
            const quint64 from = range.value(0).toULongLong(&ok1, 16);
            const quint64 to = range.value(1).toULongLong(&ok2, 16);
            if (ok1 && ok2 && Address >= from && Address < to)
                return f.size() > 5 ? QString::fromLocal8Bit(f.last())
                                    : QStringLiteral("anonymous");
        }
        return QStringLiteral("unmapped");
    }
    static int ReadAll(int Fd, char *Buf, int Size)
    {
        if (Fd < 0)
            return 0;
        const ssize_t n = ::pread(Fd, Buf, static_cast<size_t>(Size - 1), 0);
        Buf[n > 0 ? n : 0] = 0;
        return n > 0 ? static_cast<int>(n) : 0;
    }
    Sample Take() const
    {
        Sample s;
        char buf[512];
        s.Ns = NowNs();
        if (ReadAll(FSchedstat, buf, sizeof buf) > 0) {
            unsigned long long cpu = 0;
            unsigned long long rq = 0;
            if (std::sscanf(buf, "%llu %llu", &cpu, &rq) == 2) {
                s.CpuNs = cpu;
                s.RunQueueNs = rq;
            }
        }
        if (ReadAll(FStat, buf, sizeof buf) > 0) {
            const char *close = std::strrchr(buf, ')');
            if (close != nullptr && close[1] == ' ')
                s.State = close[2];
        }
        if (ReadAll(FProcessStat, buf, sizeof buf) > 0) {
            // Fields 14 and 15 (utime, stime), counted from the state (field 3).
            const char *p = std::strrchr(buf, ')');
            for (int field = 2; p != nullptr && field < 14; ++field)
                p = std::strchr(p + 1, ' ');
            unsigned long long user = 0;
            unsigned long long system = 0;
            if (p != nullptr && std::sscanf(p + 1, "%llu %llu", &user, &system) == 2)
                s.ProcessTicks = user + system;
        }
        if (ReadAll(FMachineStat, buf, sizeof buf) > 0) {
            unsigned long long v[5] = {};
            if (std::sscanf(buf, "cpu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                            &v[4]) == 5)
                s.IdleTicks = v[3] + v[4];
        }
        if (ReadAll(FWchan, buf, sizeof buf) > 0)
            std::snprintf(s.Wchan, sizeof s.Wchan, "%s", buf);
        else
            std::snprintf(s.Wchan, sizeof s.Wchan, "-");
        if (ReadAll(FSyscall, buf, sizeof buf) > 0) {
            if (std::strncmp(buf, "running", 7) == 0)
                s.Syscall = -1;
            else {
                char *end = nullptr;
                s.Syscall = static_cast<int>(std::strtol(buf, &end, 10));
                if (end != nullptr && *end == ' ')
                    s.Argument = std::strtoull(end + 1, nullptr, 16);
            }
        }
        return s;
    }

    int FSchedstat = -1;
    int FStat = -1;
    int FWchan = -1;
    int FSyscall = -1;
    int FProcessStat = -1;
    int FMachineStat = -1;
    std::atomic<bool> FRunning{false};
    std::thread FThread;
    std::vector<Sample> FSamples; // written by the sampling thread while it runs
};

// The longest MAC look-ups of a stream, timed on the window's thread.
struct MacLookupTimes
{
    int Calls = 0;
    double TotalMs = 0;
    double LongestMs = 0;
    qint64 LongestStartNs = 0;
    void Reset() { *this = {}; }
};
MacLookupTimes MacTimes;

// Counts the paint events the window's widgets get, by widget, while it is installed.
class PaintCounter : public QObject
{
public:
    void Start()
    {
        FCounts.clear();
        FClock.start();
        QCoreApplication::instance()->installEventFilter(this);
    }
    void Stop()
    {
        QCoreApplication::instance()->removeEventFilter(this);
        FSeconds = static_cast<double>(FClock.nsecsElapsed()) / 1e9;
    }
    // The widgets painted most, with their paints per second.
    QString Busiest(int N) const
    {
        std::vector<std::pair<int, QString>> v;
        for (auto it = FCounts.cbegin(); it != FCounts.cend(); ++it)
            v.emplace_back(it.value(), it.key());
        std::sort(v.begin(), v.end(), std::greater<>());
        QStringList parts;
        for (size_t i = 0; i < v.size() && i < static_cast<size_t>(N); ++i)
            parts
                << QStringLiteral("%1 %2/s").arg(v[i].second).arg(v[i].first / FSeconds, 0, 'f', 1);
        return parts.join(QStringLiteral(", "));
    }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint) {
            QObject *named = Watched;
            // A viewport is named after its view.
            if (named->objectName().isEmpty() && named->parent() != nullptr)
                named = named->parent();
            ++FCounts[QString::fromLatin1(named->metaObject()->className()) + u' ' +
                      named->objectName()];
        }
        return false;
    }

private:
    QHash<QString, int> FCounts;
    QElapsedTimer FClock;
    double FSeconds = 1;
};

// For callgrind (--profile): the pieces of the window's work under a stream, each a function of
// its own whose inclusive cost divided by its count is the cost of one.
constexpr int ProfileDatagrams = 20000;
constexpr int ProfileDrained = 2000;
constexpr int ProfilePaints = 50;
// Rows that arrive between two publications at 10,000 per second.
constexpr int ProfileRowsPerPaint = 400;

UdpSocketBinding ProfileBinding()
{
    return {QStringLiteral("10.77.0.1"), Port, QStringLiteral("10.77.0.2"), 40001};
}

// A row as the drain makes it from Data, without the listing rules' per-datagram checks, which add
// nothing to the list's memory or its paint.
PacketListModel::NewRow ListRow(const QByteArray &Data)
{
    PacketListModel::NewRow row;
    row.Sender = QStringLiteral("10.77.0.2");
    row.Port = 40001;
    row.Data = Data.constData();
    row.Length = Data.size();
    row.TimeMs = QDateTime::currentMSecsSinceEpoch();
    return row;
}

// An empty queue, then Count datagrams taken in as the read handler does.
void QueueDatagrams(TfrmServer &W, const QByteArray &Data, int Count)
{
    W.State().Queue.Clear();
    const UdpSocketBinding binding = ProfileBinding();
    for (int i = 0; i < Count; ++i)
        W.Receiver().TakeDatagram(Data, binding);
}

// The read handler's hand-over of ProfileDatagrams datagrams.
[[gnu::noinline]] void ProfileHandOver(TfrmServer &W, const QByteArray &Data)
{
    const UdpSocketBinding binding = ProfileBinding();
    for (int i = 0; i < ProfileDatagrams; ++i)
        W.Receiver().TakeDatagram(Data, binding);
}

// A drain of ProfileDrained datagrams, refresh points and all. Its publications and paints follow
// the clock, which runs slow under a profiler: the paints are measured below.
[[gnu::noinline]] void ProfileDrain(TfrmServer &W, const QByteArray &Data)
{
    QueueDatagrams(W, Data, ProfileDrained);
    W.Receiver().Drain();
}

// ProfilePaints publications of new rows, each scrolled to and painted as a refresh point does.
[[gnu::noinline]] void ProfilePaint(TfrmServer &W, const QByteArray &Data)
{
    const PacketListModel::NewRow row = ListRow(Data);
    for (int p = 0; p < ProfilePaints; ++p) {
        for (int i = 0; i < ProfileRowsPerPaint; ++i)
            W.PacketList()->Append(row);
        W.PacketList()->Publish();
        W.lv->scrollToBottom();
        QCoreApplication::processEvents(); // the layout and the paint the publication asks for
    }
}

// A shown main window whose list holds Rows rows of 64 bytes, and no MAC look-ups.
std::unique_ptr<TfrmServer> LongList(int Rows)
{
    const QByteArray payload(DatagramSize, 'm');
    auto w = std::make_unique<TfrmServer>();
    w->show();
    w->State().MacLookup = [](QString &) { return false; };
    QCoreApplication::processEvents();
    const PacketListModel::NewRow row = ListRow(payload);
    for (int i = 0; i < Rows; ++i)
        w->PacketList()->Append(row);
    w->PacketList()->Publish();
    w->lv->scrollToBottom();
    QCoreApplication::processEvents();
    return w;
}

int RunProfile()
{
    auto w = LongList(0);
    QByteArray data(DatagramSize, 's');
    PaintCounter paints;
    paints.Start();
    ProfileHandOver(*w, data);
    ProfileDrain(*w, data);
    ProfilePaint(*w, data);
    paints.Stop();
    std::printf("profile: %d datagrams handed over, %d drained, %d publications of %d rows "
                "painted (%d rows); paints: %s\n",
                ProfileDatagrams, ProfileDrained, ProfilePaints, ProfileRowsPerPaint,
                w->PacketList()->StoredRows(), qPrintable(paints.Busiest(6)));
    return 0;
}

// Bursts of Count datagrams, each listed by one drain, as after a pause of the stream: how long a
// drain takes (median) and how long an event posted every 10 ms meanwhile waits, 99th percentile
// over all the bursts. With Empty, the list is emptied before each burst.
struct BurstResult
{
    double Ms = 0;
    double WaitP99Ms = 0;
};

BurstResult ListBursts(TfrmServer &W, int Count, int Bursts, bool Empty)
{
    const QByteArray data(DatagramSize, 'b');
    std::vector<double> drains;
    std::vector<double> waits;
    for (int b = 0; b < Bursts; ++b) {
        if (Empty)
            W.State().ClearList();
        QueueDatagrams(W, data, Count);
        AnswerProbe probe(&W);
        probe.Start();
        QElapsedTimer t;
        t.start();
        W.Receiver().Drain();
        drains.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        probe.Stop();
        waits.insert(waits.end(), probe.Waits().begin(), probe.Waits().end());
    }
    return {Percentile(drains, 50), Percentile(waits, 99)};
}

constexpr int LongListRows = 10000000;
constexpr int BurstDatagrams = 200000;
constexpr int Bursts = 10;

// Bursts listed onto a long list, against the same bursts onto an empty one in a window of its
// own: what the list's length costs every drain of a program left running. Run after the streams:
// run before them, the twenty large drains left the process so that the reading thread of the
// streams lost datagrams at lower rates.
std::pair<BurstResult, BurstResult> MeasureBursts()
{
    BurstResult ontoLong;
    BurstResult ontoEmpty;
    {
        auto w = LongList(LongListRows);
        ontoLong = ListBursts(*w, BurstDatagrams, Bursts, false);
    }
    {
        auto w = LongList(0);
        ontoEmpty = ListBursts(*w, BurstDatagrams, Bursts, true);
    }
    std::printf("bursts of %d datagrams listed onto 10,000,000 rows and more: %.0f ms each (median "
                "of %d; posted events waited %.1f ms p99), onto an empty list: %.0f ms (%.1f ms "
                "p99)\n",
                BurstDatagrams, ontoLong.Ms, Bursts, ontoLong.WaitP99Ms, ontoEmpty.Ms,
                ontoEmpty.WaitP99Ms);
    malloc_trim(0);
    return {ontoLong, ontoEmpty};
}

struct StreamResult
{
    long Offered = 0;
    double SendSeconds = 0;
    int Listed = 0;
    long Missing = 0;
    long Twice = 0;
    long OutOfOrder = 0;
    double WaitP99Ms = 0;
    double WaitMaxMs = 0;
    double WorstAtS = 0;     // when the longest wait began, from the probe's start
    double WorstPostedS = 0; // the same on the monotonic clock, to find it in a profiler's record
    ThreadSampler::Split Worst; // what the window's thread did during the longest wait
    MacLookupTimes Mac;
    // Where missing datagrams went: dropped on the listening socket (its receive buffer full)
    // or before it, in the kernel's per-processor backlog of the veth pair.
    quint64 SocketDrops = 0;
    quint64 BacklogDrops = 0;
    double Load = 0;
    bool Lossless() const { return Listed == Offered && Missing == 0 && Twice == 0; }
};

// The packets the kernel dropped from its per-processor input backlogs, all processors.
quint64 BacklogDrops()
{
    quint64 sum = 0;
    if (FILE *f = std::fopen("/proc/net/softnet_stat", "r")) {
        unsigned processed = 0;
        unsigned dropped = 0;
        char rest[512];
        while (std::fscanf(f, "%x %x", &processed, &dropped) == 2) {
            sum += dropped;
            if (!std::fgets(rest, sizeof rest, f))
                break;
        }
        std::fclose(f);
    }
    return sum;
}

// Streams Rate datagrams per second for Seconds from the second host into the listening window,
// waits until the list holds them (or stops growing), and checks every datagram's number.
StreamResult Stream(PeerHost &Peer, TfrmServer &W, int Rate, int Seconds)
{
    StreamResult r;
    r.Offered = static_cast<long>(Rate) * Seconds;
    W.bStopClick();
    W.bStartClick(); // an empty list, numbered from 1
    QCoreApplication::processEvents();
    AnswerProbe probe(&W);
    ThreadSampler sampler(::getpid()); // the window's thread is the main thread
    MacTimes.Reset();
    const quint64 backlogDropsBefore = BacklogDrops();
    sampler.Start();
    probe.Start();
    auto sender =
        Peer.Start({QCoreApplication::applicationFilePath(), "--send", Peer.LocalAddress(),
                    QString::number(Port), QString::number(r.Offered), QString::number(Rate)});
    // The window's own event loop runs throughout, as it does for the user.
    RunUntil([&] { return sender->state() == QProcess::NotRunning; }, 60000);
    r.SendSeconds = sender->readAllStandardOutput().trimmed().toDouble();
    // The last drain runs 250 ms after the last datagram; a list that stops growing for 3 s is
    // done.
    int seen = -1;
    auto stillSince = Clock::now();
    RunUntil(
        [&] {
            const int rows = W.PacketList()->StoredRows();
            if (rows != seen) {
                seen = rows;
                stillSince = Clock::now();
            }
            return (rows >= r.Offered && !W.Receiver().Draining()) ||
                   Clock::now() - stillSince > std::chrono::seconds(3);
        },
        120000);
    RunUntil([] { return false; }, 300); // the final refresh of the drain
    W.Receiver().SampleKernelDrops();
    r.SocketDrops = W.State().Statistics.Counts().KernelDrops;
    r.BacklogDrops = BacklogDrops() - backlogDropsBefore;
    probe.Stop();
    sampler.Stop();
    r.Load = LoadAverage();
    r.WaitP99Ms = Percentile(probe.Waits(), 99);
    r.WaitMaxMs = Percentile(probe.Waits(), 100);
    r.Worst = sampler.Between(probe.WorstPostedNs(),
                              probe.WorstPostedNs() + static_cast<qint64>(r.WaitMaxMs * 1e6));
    r.Mac = MacTimes;
    r.Mac.LongestStartNs -= probe.StartedNs();
    r.WorstAtS = static_cast<double>(probe.WorstPostedNs() - probe.StartedNs()) / 1e9;
    r.WorstPostedS = static_cast<double>(probe.WorstPostedNs()) / 1e9;

    const PacketListModel &list = *W.PacketList();
    r.Listed = list.StoredRows();
    std::vector<quint8> times(static_cast<size_t>(r.Offered), 0);
    long last = -1;
    for (int row = 0; row < r.Listed; ++row) {
        const PacketListModel::RowFacts f = list.Facts(row);
        long number = -1;
        if (f.DatagramLength >= 8)
            std::memcpy(&number, f.Datagram, sizeof number);
        if (number < 0 || number >= r.Offered)
            continue;
        if (times[static_cast<size_t>(number)]++ > 0)
            ++r.Twice;
        if (number < last)
            ++r.OutOfOrder;
        last = number;
    }
    r.Missing = static_cast<long>(std::count(times.begin(), times.end(), 0));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && QByteArray(argv[1]) == "--send")
        return RunSender(argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
    // --stream <rate>: only a stream at that rate, for a profiler; --profile (above): no network.
    const int onlyRate = argc == 3 && QByteArray(argv[1]) == "--stream" ? std::atoi(argv[2]) : 0;
    // --rows: only the figures of the long list, without the network.
    const bool onlyRows = argc == 2 && QByteArray(argv[1]) == "--rows";
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The benchmark keeps its settings to itself.
    ScopedUserFolders folders;
    VeloxApplication app(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "--profile")
        return RunProfile();

    // Memory and scrolling with 10,000,000 rows of 64 bytes listed, view shown. First, so that
    // the resident memory is the program's with that list and nothing left from the streams.
    double rssMb = 0;
    double scrollP99Ms = 0;
    double rowsLoad = 0;
    BurstResult burstOntoLong;
    BurstResult burstOntoEmpty;
    if (onlyRate == 0) {
        auto w = LongList(LongListRows);
        rssMb = static_cast<double>(ResidentBytes()) / (1024.0 * 1024.0);

        std::mt19937 random(17);
        std::uniform_int_distribution<int> anyRow(0, LongListRows - 1);
        std::vector<double> renders;
        for (int i = 0; i < 300; ++i) {
            const QModelIndex target = w->PacketList()->index(anyRow(random), 0);
            QElapsedTimer t;
            t.start();
            w->lv->scrollTo(target, QAbstractItemView::PositionAtTop);
            w->lv->viewport()->repaint();
            renders.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        scrollP99Ms = Percentile(renders, 99);
        rowsLoad = LoadAverage();
        std::printf("10,000,000 rows: %.0f MB resident, render after a jump %.2f ms median, "
                    "%.2f ms p99, %.2f ms max\n",
                    rssMb, Percentile(renders, 50), scrollP99Ms, Percentile(renders, 100));
    }
    malloc_trim(0);
    const auto printBurst = [&] {
        std::printf("receiver_burst_200k_onto_10m_rows_ms: %.0f (onto an empty list %.0f)\n",
                    burstOntoLong.Ms, burstOntoEmpty.Ms);
        std::printf("receiver_burst_200k_onto_10m_rows_ui_latency_p99_ms: %.1f (onto an empty "
                    "list %.1f)\n",
                    burstOntoLong.WaitP99Ms, burstOntoEmpty.WaitP99Ms);
    };
    if (onlyRows) {
        std::tie(burstOntoLong, burstOntoEmpty) = MeasureBursts();
        std::printf("receiver_rss_mb_after_10m_rows: %.0f (goal <= 1200; load %.2f)\n", rssMb,
                    rowsLoad);
        std::printf("receiver_scroll_ms_p99_10m_rows: %.2f (goal <= 16; load %.2f)\n", scrollP99Ms,
                    rowsLoad);
        printBurst();
        return 0;
    }

    PeerHost peer;
    if (!peer.Ready()) {
        std::fprintf(stderr, "no second host: %s\n", qPrintable(peer.Error()));
        return 1;
    }
    auto w = std::make_unique<TfrmServer>();
    w->show();
    w->cbLocalAddr->setCurrentText(peer.LocalAddress());
    w->ePort->setValue(Port);
    // The program's own look-up, timed.
    w->State().MacLookup = [](QString &Address) {
        const qint64 start = NowNs();
        const bool found = LookupMacAddress(Address);
        const double ms = static_cast<double>(NowNs() - start) / 1e6;
        ++MacTimes.Calls;
        MacTimes.TotalMs += ms;
        if (ms > MacTimes.LongestMs) {
            MacTimes.LongestMs = ms;
            MacTimes.LongestStartNs = start;
        }
        return found;
    };
    w->bStartClick();
    QCoreApplication::processEvents();

    // The longest wait of any stream, and what the window's thread did during it.
    StreamResult longest;
    int longestRate = 0;
    const auto describe = [&longest, &longestRate](const char *what, int rate,
                                                   const StreamResult &r) {
        if (r.WaitMaxMs > longest.WaitMaxMs) {
            longest = r;
            longestRate = rate;
        }
        std::printf("%s %d/s: %ld offered in %.2f s, %d listed, %ld missing, %ld twice, %ld out "
                    "of order; a posted event waited %.1f ms p99, %.1f ms at most (%.1f s in); "
                    "load %.2f\n",
                    what, rate, r.Offered, r.SendSeconds, r.Listed, r.Missing, r.Twice,
                    r.OutOfOrder, r.WaitP99Ms, r.WaitMaxMs, r.WorstAtS, r.Load);
        std::printf("  longest wait: posted at %.6f s on the monotonic clock\n", r.WorstPostedS);
        std::printf("  longest wait: %.1f ms, on cpu %.1f ms, run queue %.1f ms, asleep %.1f ms; "
                    "asleep in: %s; longest sleep: %s\n",
                    r.Worst.WallMs, r.Worst.CpuMs, r.Worst.RunQueueMs, r.Worst.AsleepMs,
                    qPrintable(r.Worst.Sleeps), qPrintable(r.Worst.Longest));
        std::printf("  the processors meanwhile: this process %.0f ms, idle %.0f ms, others "
                    "(other processes, the sender) %.0f ms\n",
                    r.Worst.ProcessMs, r.Worst.IdleMs, r.Worst.OthersMs);
        if (r.Missing > 0)
            std::printf("  dropped by the kernel: %llu on the listening socket, %llu in the "
                        "input backlog\n",
                        static_cast<unsigned long long>(r.SocketDrops),
                        static_cast<unsigned long long>(r.BacklogDrops));
        std::printf("  mac look-ups: %d, %.1f ms in all, longest %.1f ms (%.1f s in)\n",
                    r.Mac.Calls, r.Mac.TotalMs, r.Mac.LongestMs,
                    r.Mac.Calls > 0 ? static_cast<double>(r.Mac.LongestStartNs) / 1e9 : 0.0);
    };

    const auto printLongest = [&longest, &longestRate] {
        std::printf("receiver_longest_wait_ms: %.1f (at %d/s; load %.2f)\n", longest.WaitMaxMs,
                    longestRate, longest.Load);
        std::printf("receiver_longest_wait_on_cpu_ms: %.1f\n", longest.Worst.CpuMs);
        std::printf("receiver_longest_wait_run_queue_ms: %.1f\n", longest.Worst.RunQueueMs);
        std::printf("receiver_longest_wait_asleep_ms: %.1f\n", longest.Worst.AsleepMs);
        std::printf("receiver_longest_wait_others_cpu_ms: %.0f (of %.0f: %u processors)\n",
                    longest.Worst.OthersMs,
                    longest.Worst.WallMs * std::thread::hardware_concurrency(),
                    std::thread::hardware_concurrency());
        std::printf("receiver_longest_mac_lookup_ms: %.1f\n", longest.Mac.LongestMs);
    };

    if (onlyRate > 0) {
        PaintCounter paints;
        paints.Start();
        describe("stream", onlyRate, Stream(peer, *w, onlyRate, StepSeconds));
        paints.Stop();
        std::printf("paints: %s\n", qPrintable(paints.Busiest(6)));
        printLongest();
        return 0;
    }

    // Lag at a steady 10,000 per second: from sending (the arrival follows within microseconds
    // on the veth pair) to the row's insertion into the list the view shows.
    std::vector<double> lags;
    const auto lagConnection =
        QObject::connect(w->PacketList(), &QAbstractItemModel::rowsInserted, w.get(),
                         [&lags, &w](const QModelIndex &, int First, int Last) {
                             const qint64 now = NowNs();
                             const PacketListModel &list = *w->PacketList();
                             for (int row = First; row <= Last; ++row) {
                                 const PacketListModel::RowFacts f =
                                     list.Facts(list.StoredRow(row));
                                 qint64 sent = 0;
                                 if (f.DatagramLength >= 16)
                                     std::memcpy(&sent, f.Datagram + 8, sizeof sent);
                                 lags.push_back(static_cast<double>(now - sent) / 1e6);
                             }
                         });
    PaintCounter paints;
    paints.Start();
    const StreamResult lagRun = Stream(peer, *w, 10000, StepSeconds);
    paints.Stop();
    QObject::disconnect(lagConnection);
    describe("lag run", 10000, lagRun);
    std::printf("lag run paints: %s\n", qPrintable(paints.Busiest(6)));
    const double lagP99Ms = Percentile(lags, 99);
    std::printf("lag: %zu rows, median %.0f ms, p99 %.0f ms, max %.0f ms\n", lags.size(),
                Percentile(lags, 50), lagP99Ms, Percentile(lags, 100));

    // The time a click waits at 100,000 per second.
    const StreamResult at100k = Stream(peer, *w, 100000, StepSeconds);
    describe("latency run", 100000, at100k);

    // The steps: the figure is the highest rate listed whole, none twice, while the window
    // answered within the latency goal; the steps go on past a slow answer to show where the
    // list alone loses, and end at the first loss.
    int sustained = 0;
    int losslessOnly = 0;
    bool answeredSoFar = true;
    for (int rate = FirstRate; rate <= LastRate; rate += RateStep) {
        const StreamResult r = Stream(peer, *w, rate, StepSeconds);
        describe("step", rate, r);
        if (!r.Lossless())
            break;
        losslessOnly = rate;
        answeredSoFar = answeredSoFar && r.WaitP99Ms <= AnsweringP99Ms;
        if (answeredSoFar)
            sustained = rate;
    }
    w->bStopClick();
    w.reset();
    if (onlyRate == 0)
        std::tie(burstOntoLong, burstOntoEmpty) = MeasureBursts();

    std::printf("receiver_sustained_lossless_dps: %d (goal >= 200000; load %.2f)\n", sustained,
                LoadAverage());
    std::printf("receiver_sustained_lossless_dps_ignoring_latency: %d\n", losslessOnly);
    std::printf("receiver_ui_latency_p99_ms_at_100k: %.1f (goal <= 50; load %.2f)\n",
                at100k.WaitP99Ms, at100k.Load);
    std::printf("receiver_live_lag_p99_ms_at_10k: %.0f (goal <= 1300; load %.2f)\n", lagP99Ms,
                lagRun.Load);
    std::printf("receiver_rss_mb_after_10m_rows: %.0f (goal <= 1200; load %.2f)\n", rssMb,
                rowsLoad);
    std::printf("receiver_scroll_ms_p99_10m_rows: %.2f (goal <= 16; load %.2f)\n", scrollP99Ms,
                rowsLoad);
    printBurst();
    printLongest();
    return 0;
}
