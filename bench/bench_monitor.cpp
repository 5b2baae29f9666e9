// The online monitor's polling pass: 100 READ rows of mixed types against a slave on this
// machine, through the monitor page as the window runs it (requests on the poller's thread,
// values into the table), against a plain libmodbus loop that makes the same 100 requests over
// one connection, measured in the same run.
#include "BenchFigures.h"
#include "modbus/CommanderMonitorPage.h"
#include "modbus/ModbusServer.h"
#include "modbus/MonitorRunning.h"
#include "modbus/SlaveRegisters.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <modbus/modbus.h>
#include <vector>

namespace {

using BenchFigures::Median;

using Clock = std::chrono::steady_clock;
constexpr int Rows = 100;
constexpr int Rounds = 101;

struct Kind
{
    const char *Type, *Registry;
};
// Every type, over the four areas.
constexpr Kind Kinds[] = {
    {"BIT", "COILS (1)"},         {"BIT", "BITS (2)"},          {"INT", "HOLDING REG. (3)"},
    {"UINT", "INPUT REG. (4)"},   {"DINT", "HOLDING REG. (3)"}, {"UDINT", "INPUT REG. (4)"},
    {"LINT", "HOLDING REG. (3)"}, {"REAL", "HOLDING REG. (3)"}, {"DOUBLE", "INPUT REG. (4)"},
};

QList<MonitorRow> MixedRows()
{
    QList<MonitorRow> rows;
    for (int i = 0; i < Rows; ++i) {
        const Kind &k = Kinds[i % std::size(Kinds)];
        MonitorRow r;
        r.Name = QStringLiteral("v%1").arg(i);
        r.Start = QString::number((i * 4) % 96);
        r.DataType = QString::fromLatin1(k.Type);
        r.Registry = QString::fromLatin1(k.Registry);
        r.Access = QStringLiteral("READ");
        rows << r;
    }
    return rows;
}

// The same requests, one after another, with libmodbus's own calls on one connection.
double PlainPassMs(modbus_t *ctx, const QList<MonitorRow> &rows)
{
    uint8_t bits[8];
    uint16_t words[8];
    const auto t0 = Clock::now();
    for (const MonitorRow &r : rows) {
        const int address = r.Start.toInt();
        const QString area = r.Registry;
        const int quantity = r.DataType == "BIT"                              ? 1
                             : r.DataType == "LINT" || r.DataType == "DOUBLE" ? 4
                             : r.DataType == "DINT" || r.DataType == "UDINT" || r.DataType == "REAL"
                                 ? 2
                                 : 1;
        int rc = 0;
        if (area == "COILS (1)")
            rc = modbus_read_bits(ctx, address, 1, bits);
        else if (area == "BITS (2)")
            rc = modbus_read_input_bits(ctx, address, 1, bits);
        else if (area == "INPUT REG. (4)")
            rc = modbus_read_input_registers(ctx, address, quantity, words);
        else
            rc = modbus_read_registers(ctx, address, quantity, words);
        if (rc == -1)
            std::fprintf(stderr, "plain request failed: %s\n", modbus_strerror(errno));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TSlaveRegisters registers;
    registers.SetBounds(0, 99);
    TModbusServer slave(registers);
    slave.Settings = {0, 99, 0, 0};
    slave.Start(0, QHostAddress::LocalHost);
    const quint16 port = slave.ServerPort();
    const QList<MonitorRow> rows = MixedRows();

    TCommanderMonitorPage page;
    page.SetTableRows(rows);
    page.eMBSlaveIP->setText(QStringLiteral("127.0.0.1"));
    page.ceMBSlavePort->setValue(port);
    page.ceMBSlaveUnitID->setValue(0);
    page.ceMonitorPeriod->setValue(360000); // passes run only when asked for here
    page.show();
    QSignalSpy ended(&page, &TCommanderMonitorPage::PassEnded);
    page.bStartMonitoring->click();
    if (!ended.wait(10000)) {
        std::fprintf(stderr, "the monitor's first pass did not end\n");
        return 1;
    }
    const QString first = page.sgMODBUSMonitor->item(Rows - 1, 6)->text();

    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 0);
    if (modbus_connect(ctx) == -1) {
        std::fprintf(stderr, "the plain client could not connect\n");
        return 1;
    }

    // Rounds alternate between the two; each time is the median of its rounds, and the ratio the
    // median of the rounds' ratios, so that a round's neighbour shares its machine's load.
    std::vector<double> ours, plain, ratios;
    for (int round = 0; round < Rounds; ++round) {
        ended.clear();
        const auto t0 = Clock::now();
        page.PollMonitorTable();
        if (!ended.wait(10000)) {
            std::fprintf(stderr, "a pass did not end\n");
            return 1;
        }
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        plain.push_back(PlainPassMs(ctx, rows));
        ratios.push_back(ours.back() / plain.back());
    }
    modbus_close(ctx);
    modbus_free(ctx);
    page.bStartMonitoring->click(); // Stop
    slave.Stop();

    const double oursMs = Median(ours), plainMs = Median(plain);
    std::printf("monitor pass: %d rows of %zu kinds, %d rounds; last row showed \"%s\"\n", Rows,
                std::size(Kinds), Rounds, qPrintable(first));
    std::printf("monitor_plain_libmodbus_pass_ms_100rows: %.3f\n", plainMs);
    std::printf("monitor_pass_ms_100rows: %.3f\n", oursMs);
    std::printf("monitor_pass_ratio_vs_plain: %.2f\n", Median(ratios));
    return 0;
}
