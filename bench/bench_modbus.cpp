// The MODBUS/TCP slave's throughput and latency, against a reference server built on libmodbus
// (one thread, a select loop) measured in the same run with the same client.
#include "modbus/ModbusBytes.h"
#include "modbus/ModbusServer.h"
#include "modbus/SlaveRegisters.h"
#include "tests/support/LoopbackTcp.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Each client runs for this many seconds, and RequestsPerSecond divides the summed answers by it;
// at 1.0 the answer count is the rate.
constexpr double Seconds = 1.0;

int Connect(quint16 port)
{
    // Nagle's algorithm is off so that each 12-byte request leaves at once; RunClient treats a
    // negative descriptor as no connection and returns an empty result.
    return ConnectLoopback(port, {.NoDelay = true});
}

struct ClientResult
{
    // Counts complete replies only; LatenciesMs is filled only when RunClient is asked to keep
    // latencies.
    long Answered = 0;
    std::vector<double> LatenciesMs;
};

// One master: FC3 for 10 registers from address 0, one request at a time, for Seconds.
ClientResult RunClient(quint16 port, bool keepLatencies)
{
    ClientResult result;
    const int fd = Connect(port);
    if (fd < 0)
        return result;
    // The frame is built once; each pass rewrites only its first two bytes, the MBAP transaction
    // identifier.
    QByteArray request = ModbusBytes::Frame(0, 0, QByteArray::fromHex("030000000a"));
    // A reply to 10 registers is 7 bytes of MBAP header, the function code and the byte count (9
    // bytes), then 10 × 2 = 20 bytes of register data.
    unsigned char answer[9 + 20];
    const auto end = Clock::now() + std::chrono::duration<double>(Seconds);
    // tid is 16 bits, so after 65535 it wraps to 0.
    for (quint16 tid = 1; Clock::now() < end; ++tid) {
        qToBigEndian(tid, request.data()); // the transaction
        const auto t0 = Clock::now();
        // A failed send or short receive ends this client early, so Answered counts only the
        // replies before it.
        if (!SendFully(fd, request) || !ReceiveFully(fd, answer, sizeof answer))
            break;
        if (keepLatencies)
            result.LatenciesMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++result.Answered;
    }
    ::close(fd);
    return result;
}

double RequestsPerSecond(quint16 port, int connections)
{
    std::vector<std::thread> threads;
    std::atomic<long> total{0};
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] { total += RunClient(port, false).Answered; });
    for (auto &t : threads)
        t.join();
    return static_cast<double>(total) / Seconds;
}

// The reference: libmodbus's own server calls in a select loop on one thread.
class ReferenceServer
{
public:
    explicit ReferenceServer(quint16 port)
    {
        FContext = modbus_new_tcp("127.0.0.1", port);
        // Arguments are coils, discrete inputs, holding registers and input registers: 100 holding
        // registers cover addresses 0 to 99, enough for the 10 read from 0.
        FMapping = modbus_mapping_new(0, 0, 100, 0);
        FListen = modbus_tcp_listen(FContext, 16);
        // The thread starts last, once the context, mapping and listening socket it uses exist.
        FThread = std::thread([this] { Loop(); });
    }
    ~ReferenceServer()
    {
        // Loop sees the flag only between selects, so destruction can wait up to the 100 ms
        // timeout.
        FStop = true;
        FThread.join();
        ::close(FListen);
        modbus_mapping_free(FMapping);
        modbus_free(FContext);
    }

private:
    void Loop()
    {
        fd_set all;
        FD_ZERO(&all);
        FD_SET(FListen, &all);
        int highest = FListen;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!FStop) {
            // select overwrites its set, so every pass works on a fresh copy of all watched
            // descriptors.
            fd_set ready = all;
            timeval tv{0, 100000};
            if (::select(highest + 1, &ready, nullptr, nullptr, &tv) <= 0)
                continue;
            for (int fd = 0; fd <= highest; ++fd) {
                if (!FD_ISSET(fd, &ready))
                    continue;
                if (fd == FListen) {
                    const int c = ::accept(FListen, nullptr, nullptr);
                    if (c >= 0) {
                        const int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        FD_SET(c, &all);
                        highest = std::max(highest, c);
                    }
                    continue;
                }
                modbus_set_socket(FContext, fd);
                // A positive count is a whole query to answer; -1 means the peer closed or failed,
                // so it is dropped; 0 is ignored.
                const int n = modbus_receive(FContext, query);
                if (n > 0) {
                    modbus_reply(FContext, query, n, FMapping);
                } else if (n == -1) {
                    ::close(fd);
                    FD_CLR(fd, &all);
                }
            }
        }
    }

    modbus_t *FContext = nullptr;
    modbus_mapping_t *FMapping = nullptr;
    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TSlaveRegisters registers;
    // The slave's bounds match the reference's 100 registers, so both answer the same requests.
    registers.SetBounds(0, 99);
    TModbusServer ours(registers);
    ours.Settings = {0, 99, 0, 0};
    // Port 0 lets the system pick a free port, read back through ServerPort.
    ours.Start(0, QHostAddress::LocalHost);
    const quint16 ourPort = ours.ServerPort();

    // Rounds alternate between the two servers; each figure is the median of its rounds.
    ReferenceServer reference(15020);
    QThread::msleep(100);
    std::vector<double> o1, o8, r1, r8;
    // The servers take turns within each round, so a change in the machine's load falls on both
    // alike.
    for (int round = 0; round < 5; ++round) {
        o1.push_back(RequestsPerSecond(ourPort, 1));
        r1.push_back(RequestsPerSecond(15020, 1));
        o8.push_back(RequestsPerSecond(ourPort, 8));
        r8.push_back(RequestsPerSecond(15020, 8));
    }
    // The vector is taken by value so sorting leaves the rounds' order intact; with 5 rounds the
    // median is index 2.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ours1 = median(o1), ours8 = median(o8);
    const double reference1 = median(r1), reference8 = median(r8);

    // A master that sends half a frame and then nothing, beside one that works.
    const int stalled = Connect(ourPort);
    // Five of the seven MBAP header bytes, then silence: the timed client below shows whether one
    // unfinished frame delays the other connection.
    const unsigned char half[5] = {0, 1, 0, 0, 0};
    ::send(stalled, half, sizeof half, 0);
    ClientResult timed = RunClient(ourPort, true);
    ::close(stalled);
    std::sort(timed.LatenciesMs.begin(), timed.LatenciesMs.end());
    // Index 0.99 × (n − 1), truncated: with 10001 latencies that is index 9900; -1 marks a run
    // with no answers.
    const double p99 =
        timed.LatenciesMs.empty()
            ? -1
            : timed.LatenciesMs[static_cast<size_t>(0.99 * (timed.LatenciesMs.size() - 1))];
    ours.Stop();

    std::printf("stalled-client run: %ld answers, median %.3f ms\n", timed.Answered,
                timed.LatenciesMs.empty() ? -1 : timed.LatenciesMs[timed.LatenciesMs.size() / 2]);
    std::printf("slave_rps_1conn: %.0f\n", ours1);
    std::printf("slave_rps_8conn: %.0f\n", ours8);
    std::printf("reference_rps_1conn: %.0f\n", reference1);
    std::printf("reference_rps_8conn: %.0f\n", reference8);
    // A reference that answered nothing gives a ratio of 0 rather than a division by zero.
    std::printf("slave_ratio_vs_reference_1conn: %.2f\n", reference1 > 0 ? ours1 / reference1 : 0);
    std::printf("slave_ratio_vs_reference_8conn: %.2f\n", reference8 > 0 ? ours8 / reference8 : 0);
    std::printf("slave_p99_ms_with_stalled_client: %.3f\n", p99);
    return 0;
}
