// The receiver's figures: intake loss at a steady rate, intake speed under a blast against a plain
// recvfrom loop, drain speed of the real window, and memory per listed row.
//
// Runs in a private network namespace (bench.sh); it makes a veth pair for the drain's sender so
// that its MAC address comes from the kernel's neighbour table.
#include "BenchFigures.h"
#include "app/uPLCVirtualize.h"
#include "link/BRUDPConnector.h"
#include "receiver/PacketReceiver.h"
#include "receiver/ReceiverStatistics.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using BenchFigures::ResidentBytes;

using Clock = std::chrono::steady_clock;

// Sender mode: --send <port> <count> <rate per second, 0: as fast as possible> <size>
int RunSender(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    const int port = std::atoi(argv[2]);
    const long count = std::atol(argv[3]);
    const double rate = std::atof(argv[4]);
    const int size = std::atoi(argv[5]);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> data(static_cast<size_t>(size), 'v');
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        if (rate > 0) {
            const auto due =
                start + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / rate));
            while (Clock::now() < due) {
            }
        }
        std::memcpy(data.data(), &i, sizeof i);
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.6f\n", seconds);
    return 0;
}

double Run(const QStringList &args)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), args);
    while (p.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        p.waitForFinished(1);
    }
    return p.readAll().trimmed().toDouble();
}

void Shell(const QStringList &command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    p.waitForFinished();
}

// The window listening on 127.0.0.1, as the user would set it up.
std::unique_ptr<TfrmServer> ListeningWindow(quint16 port)
{
    auto w = std::make_unique<TfrmServer>();
    w->show();
    w->cbLocalAddr->addItem("127.0.0.1");
    w->cbLocalAddr->setCurrentText("127.0.0.1");
    w->ePort->setValue(port);
    w->bStartClick();
    return w;
}

struct IntakeFigures
{
    double LossPercent = 0;
    double Dps = 0;
};

// Counts what the window's read handler takes, with the time of the first and the last.
struct Stamps
{
    quint64 Count = 0;
    Clock::time_point First, Last;
};

void WatchIntake(TfrmServer &w, Stamps &s)
{
    w.UDPGateway()->Listener().SetReadEvent(
        [&w, &s](const QByteArray &d, const UdpSocketBinding &b) {
            w.IdUDPServerUDPRead(d, b);
            const auto now = Clock::now();
            if (s.Count++ == 0)
                s.First = now;
            s.Last = now;
        });
}

void Settle(Stamps &s)
{
    quint64 seen = ~0ULL;
    while (seen != s.Count) {
        seen = s.Count;
        QTest::qWait(300);
    }
}

double PlainLoopDps(long count)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int size = UdpListener::RequestedKernelBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    std::atomic<long> received{0};
    Clock::time_point first, last;
    std::thread reader([&] {
        char buf[1024];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0)
                break;
            const auto now = Clock::now();
            if (received++ == 0)
                first = now;
            last = now;
        }
    });
    QThread::msleep(50);
    Run({"--send", QString::number(ntohs(a.sin_port)), QString::number(count), "0", "64"});
    reader.join();
    ::close(fd);
    const double seconds = std::chrono::duration<double>(last - first).count();
    return seconds > 0 ? static_cast<double>(received) / seconds : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--send")
        return RunSender(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Memory per listed row: a million rows of 64 bytes in the window's list, shown in its view.
    double bytesPerRow = 0;
    double naiveBytesPerRow = 0;
    {
        constexpr int Rows = 1000000;
        const QByteArray payload(64, 'm');
        {
            auto w = std::make_unique<TfrmServer>();
            w->show();
            w->State().MacLookup = [](QString &) { return false; };
            QCoreApplication::processEvents();
            const long before = ResidentBytes();
            for (int i = 0; i < Rows; ++i)
                w->AddPacketRow(payload, "10.77.0.2", 40001);
            w->PacketList()->Publish();
            w->lv->scrollToBottom();
            QCoreApplication::processEvents();
            const long after = ResidentBytes();
            bytesPerRow = static_cast<double>(after - before) / Rows - payload.size();
        }
        {
            const long before = ResidentBytes();
            QList<QByteArray> naive;
            for (int i = 0; i < Rows; ++i)
                naive.append(QByteArray(payload.constData(), payload.size()));
            naiveBytesPerRow =
                static_cast<double>(ResidentBytes() - before) / Rows - payload.size();
        }
    }

    // Intake at a steady 100,000 datagrams per second.
    double lossPercent = 0;
    {
        auto w = ListeningWindow(58101);
        Stamps s;
        WatchIntake(*w, s);
        constexpr long Offered = 100000;
        const double seconds = Run({"--send", "58101", QString::number(Offered), "100000", "64"});
        Settle(s);
        lossPercent = 100.0 * static_cast<double>(Offered - static_cast<long>(s.Count)) / Offered;
        std::printf("steady: %ld offered in %.3f s, %llu taken into the queue\n", Offered, seconds,
                    static_cast<unsigned long long>(s.Count));
    }

    // Intake under a blast, against a plain recvfrom loop on an identical socket.
    double intakeDps = 0;
    double plainDps = 0;
    {
        constexpr long Blast = 400000;
        auto w = ListeningWindow(58102);
        Stamps s;
        WatchIntake(*w, s);
        Run({"--send", "58102", QString::number(Blast), "0", "64"});
        Settle(s);
        const double seconds = std::chrono::duration<double>(s.Last - s.First).count();
        intakeDps = seconds > 0 ? static_cast<double>(s.Count) / seconds : 0;
        std::printf("blast: %llu of %ld taken in %.3f s\n",
                    static_cast<unsigned long long>(s.Count), Blast, seconds);
        plainDps = PlainLoopDps(Blast);
    }

    // What the statistics add to the read handler per datagram: a burst from one sender, as in
    // the blast above, and senders taking turns (the row is looked up for every datagram). The
    // share of the intake is that time over the time per datagram of receiver_intake_dps.
    double countNsOneSender = 0;
    double countNsTurns = 0;
    {
        constexpr int Datagrams = 4000000;
        // Each datagram's binding carries an address text of its own, as the listener makes it.
        QList<QString> texts;
        for (int i = 0; i < 4096; ++i)
            texts.append(QStringLiteral("10.77.0.%1").arg(2 + i % 4));
        for (const bool turns : {false, true}) {
            TReceiverStatistics statistics;
            const qint64 start = TIntakeQueue::NowMs();
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < Datagrams; ++i)
                statistics.CountReceived(texts[turns ? i % 4096 : (i % 1024) * 4], 40001, 64,
                                         start + i / 1000);
            const double ns = static_cast<double>(t.nsecsElapsed()) / Datagrams;
            (turns ? countNsTurns : countNsOneSender) = ns;
            if (statistics.Counts().Received != Datagrams)
                std::printf("statistics: miscounted\n");
        }
    }

    // Drain of 100,000 queued datagrams from a neighbour whose MAC the kernel's table holds.
    double drainRowsPerSecond = 0;
    double coreRowsPerSecond = 0;
    {
        Shell({"ip", "link", "add", "vxbench", "type", "veth", "peer", "name", "vxbenchp"});
        Shell({"ip", "addr", "add", "10.77.0.1/24", "dev", "vxbench"});
        Shell({"ip", "link", "set", "vxbench", "up"});
        Shell({"ip", "link", "set", "vxbenchp", "up"});
        Shell({"ip", "neigh", "replace", "10.77.0.2", "lladdr", "02:5a:11:22:33:44", "dev",
               "vxbench", "nud", "permanent"});
        constexpr int Queued = 100000;
        const QByteArray payload(64, 'd');
        const UdpSocketBinding binding{"10.77.0.1", 58000, "10.77.0.2", 40001};
        auto w = std::make_unique<TfrmServer>();
        w->show();
        QCoreApplication::processEvents();
        for (int i = 0; i < Queued; ++i)
            w->State().Queue.Append({payload, binding});
        QElapsedTimer t;
        t.start();
        w->tProcessFastBufferTimer();
        drainRowsPerSecond = Queued / (static_cast<double>(t.nsecsElapsed()) / 1e9);
        std::printf("drain: %d rows listed, MAC %s\n", w->PacketList()->rowCount(),
                    qPrintable(w->PacketList()->CellText(0, 3)));

        TPacketReceiver core;
        core.BeginDrain();
        t.restart();
        for (int i = 0; i < Queued; ++i)
            core.AddPacketRow(payload, "10.77.0.2", 40001, {"10.77.0.1", true, true});
        core.EndDrain();
        coreRowsPerSecond = Queued / (static_cast<double>(t.nsecsElapsed()) / 1e9);
        Shell({"ip", "link", "del", "vxbench"});
    }

    std::printf("receiver_intake_loss_percent: %.3f\n", lossPercent);
    std::printf("receiver_intake_dps: %.0f\n", intakeDps);
    std::printf("receiver_plain_recvfrom_dps: %.0f\n", plainDps);
    std::printf("receiver_intake_ratio_vs_plain: %.2f\n", plainDps > 0 ? intakeDps / plainDps : 0);
    std::printf("receiver_statistics_ns_per_datagram: %.1f\n", countNsOneSender);
    std::printf("receiver_statistics_ns_per_datagram_senders_taking_turns: %.1f\n", countNsTurns);
    std::printf("receiver_statistics_share_of_intake_percent: %.2f\n",
                countNsOneSender * intakeDps / 1e7);
    std::printf("receiver_drain_rows_per_s: %.0f\n", drainRowsPerSecond);
    std::printf("receiver_core_rows_per_s: %.0f\n", coreRowsPerSecond);
    std::printf("receiver_bytes_per_row: %.1f\n", bytesPerRow);
    std::printf("receiver_qbytearray_list_bytes_per_row: %.1f\n", naiveBytesPerRow);
    return 0;
}
