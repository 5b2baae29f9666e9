// VerifyCrc over 1024-byte datagrams, against a plain bitwise CRC-16/MODBUS in the same run.
#include "link/PacketCrc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

QByteArray Datagram()
{
    // The 1022 payload bytes plus the two CRC bytes AppendCrc adds make 1024. For example, byte 2
    // is (2*131+7)&0xFF = 269&0xFF = 13.
    QByteArray d(1022, '\0');
    for (int i = 0; i < d.size(); ++i)
        d[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    AppendCrc(d);
    return d;
}

bool BitwiseVerify(const unsigned char *p, qsizetype n)
{
    // This is a reflected CRC-16 with polynomial 0xA001, starting at 0xFFFF, over all bytes but
    // the last two, which must hold the CRC low byte first.
    unsigned crc = 0xFFFF;
    for (qsizetype i = 0; i < n - 2; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return p[n - 2] == (crc & 0xFF) && p[n - 1] == (crc >> 8);
}

void BM_VerifyCrc(benchmark::State &state)
{
    const QByteArray d = Datagram();
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifyCrc(d.constData(), d.size()));
    state.SetBytesProcessed(state.iterations() * d.size());
}
// MinTime gives each benchmark at least that many seconds of running: 1.0 here and 0.5 for the
// bitwise one.
BENCHMARK(BM_VerifyCrc)->MinTime(1.0);

void BM_BitwiseCrc(benchmark::State &state)
{
    const QByteArray d = Datagram();
    const auto *p = reinterpret_cast<const unsigned char *>(d.constData());
    for (auto _ : state)
        benchmark::DoNotOptimize(BitwiseVerify(p, d.size()));
    state.SetBytesProcessed(state.iterations() * d.size());
}
BENCHMARK(BM_BitwiseCrc)->MinTime(0.5);

// Keeps the bytes-per-second figure of each run for the summary lines.
class Collector : public benchmark::ConsoleReporter
{
public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    double Table = 0;
    double Bitwise = 0;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // A run without the bytes_per_second counter counts as 0.
            const double rate = r.counters.count("bytes_per_second")
                                    ? static_cast<double>(r.counters.at("bytes_per_second"))
                                    : 0.0;
            // rfind at position 0 tests for a name prefix, so names with suffixes added still
            // match.
            if (r.benchmark_name().rfind("BM_VerifyCrc", 0) == 0)
                Table = rate;
            else if (r.benchmark_name().rfind("BM_BitwiseCrc", 0) == 0)
                Bitwise = rate;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("crc_bytes_per_s: %.0f\n", collector.Table);
    std::printf("crc_bitwise_bytes_per_s: %.0f\n", collector.Bitwise);
    // The speedup is table throughput over bitwise throughput; it is 0 when the bitwise run
    // reported nothing.
    std::printf("crc_speedup_vs_bitwise: %.2f\n",
                collector.Bitwise > 0 ? collector.Table / collector.Bitwise : 0.0);
    return 0;
}
