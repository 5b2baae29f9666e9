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
#include "common/VeloxApplication.h"
#include "receiver/PacketReceiver.h"
#include "tests/support/PeerHost.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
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
    W.State().Queue.Clear();
    const UdpSocketBinding binding = ProfileBinding();
    for (int i = 0; i < ProfileDrained; ++i)
        W.Receiver().TakeDatagram(Data, binding);
    W.Receiver().Drain();
}

// ProfilePaints publications of new rows, each scrolled to and painted as a refresh point does.
[[gnu::noinline]] void ProfilePaint(TfrmServer &W, const QByteArray &Data)
{
    PacketListModel::NewRow row;
    row.Sender = QStringLiteral("10.77.0.2");
    row.Port = 40001;
    row.Data = Data.constData();
    row.Length = Data.size();
    row.TimeMs = QDateTime::currentMSecsSinceEpoch();
    for (int p = 0; p < ProfilePaints; ++p) {
        for (int i = 0; i < ProfileRowsPerPaint; ++i)
            W.PacketList()->Append(row);
        W.PacketList()->Publish();
        W.lv->scrollToBottom();
        QCoreApplication::processEvents(); // the layout and the paint the publication asks for
    }
}

int RunProfile()
{
    auto w = std::make_unique<TfrmServer>();
    w->show();
    w->State().MacLookup = [](QString &) { return false; };
    QCoreApplication::processEvents();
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
    double WorstAtS = 0; // when the longest wait began, from the probe's start
    double Load = 0;
    bool Lossless() const { return Listed == Offered && Missing == 0 && Twice == 0; }
};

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
    probe.Stop();
    r.Load = LoadAverage();
    r.WaitP99Ms = Percentile(probe.Waits(), 99);
    r.WaitMaxMs = Percentile(probe.Waits(), 100);
    r.WorstAtS = static_cast<double>(probe.WorstPostedNs() - probe.StartedNs()) / 1e9;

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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The benchmark keeps its settings to itself.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("VELOX_COMMON_DATA_DIR", QFile::encodeName(home.filePath("common")));
    QDir().mkpath(home.filePath("common"));
    VeloxApplication app(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "--profile")
        return RunProfile();

    // Memory and scrolling with 10,000,000 rows of 64 bytes listed, view shown. First, so that
    // the resident memory is the program's with that list and nothing left from the streams.
    double rssMb = 0;
    double scrollP99Ms = 0;
    double rowsLoad = 0;
    if (onlyRate == 0) {
        constexpr int Rows = 10000000;
        const QByteArray payload(DatagramSize, 'm');
        auto w = std::make_unique<TfrmServer>();
        w->show();
        w->State().MacLookup = [](QString &) { return false; };
        QCoreApplication::processEvents();
        // The rows as the drain makes them, without the listing rules' per-datagram checks,
        // which add nothing to the list's memory.
        PacketListModel::NewRow row;
        row.Sender = QStringLiteral("10.77.0.2");
        row.Port = 40001;
        row.Data = payload.constData();
        row.Length = payload.size();
        row.TimeMs = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < Rows; ++i)
            w->PacketList()->Append(row);
        w->PacketList()->Publish();
        w->lv->scrollToBottom();
        QCoreApplication::processEvents();
        rssMb = static_cast<double>(ResidentBytes()) / (1024.0 * 1024.0);

        std::mt19937 random(17);
        std::uniform_int_distribution<int> anyRow(0, Rows - 1);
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

    PeerHost peer;
    if (!peer.Ready()) {
        std::fprintf(stderr, "no second host: %s\n", qPrintable(peer.Error()));
        return 1;
    }
    auto w = std::make_unique<TfrmServer>();
    w->show();
    w->cbLocalAddr->setCurrentText(peer.LocalAddress());
    w->ePort->setValue(Port);
    w->bStartClick();
    QCoreApplication::processEvents();

    const auto describe = [](const char *what, int rate, const StreamResult &r) {
        std::printf("%s %d/s: %ld offered in %.2f s, %d listed, %ld missing, %ld twice, %ld out "
                    "of order; a posted event waited %.1f ms p99, %.1f ms at most (%.1f s in); "
                    "load %.2f\n",
                    what, rate, r.Offered, r.SendSeconds, r.Listed, r.Missing, r.Twice,
                    r.OutOfOrder, r.WaitP99Ms, r.WaitMaxMs, r.WorstAtS, r.Load);
    };

    if (onlyRate > 0) {
        PaintCounter paints;
        paints.Start();
        describe("stream", onlyRate, Stream(peer, *w, onlyRate, StepSeconds));
        paints.Stop();
        std::printf("paints: %s\n", qPrintable(paints.Busiest(6)));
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
    return 0;
}
