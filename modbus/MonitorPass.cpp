/*
 * Turns the monitor table's rows into MODBUS requests and sends them. Plan walks the rows and
 * keeps what PlanRow accepts, checking address, type, area and access and encoding a write's value
 * at planning time. Execute then sends one request: a read goes through Read, which picks the
 * client call by area and decodes the answer with MonitorCodec, while a write goes straight to the
 * client.
 */
#include "modbus/MonitorPass.h"

#include "common/UserNumbers.h"
#include "modbus/ModbusClient.h"

#include <limits>

namespace MonitorPass {

namespace {

// "Start" as the pass reads it: -1 for a text that is no integer of 32 bits. The editor writes
// plain digits, read first since a pass reads every row; the user's digits are read too.
qint64 Address(const QString &Text, const QLocale &Locale)
{
    // A Start above 65535 still passes here; PlanRow keeps only its low 16 bits.
    bool plain = false;
    std::optional<qlonglong> n = Text.toLongLong(&plain);
    if (!plain)
        n = UserNumbers::ToInteger(Text, Locale);
    if (!n || *n < std::numeric_limits<qint32>::min() || *n > std::numeric_limits<qint32>::max())
        return -1;
    return *n;
}

bool IsBitArea(MonitorArea Area)
{
    return Area == MonitorArea::Coils || Area == MonitorArea::Bits;
}

std::optional<QString> Read(TModbusClient &Client, const MonitorRequest &R)
{
    TModbusClient::Bits bits{};
    TModbusClient::Words words{};
    bool ok = false;
    // A bit area reads a single coil or input whatever Quantity holds; a register area reads
    // Quantity registers.
    switch (R.Area) {
    case MonitorArea::Coils:
        ok = Client.ReadCoils(R.Address, 1, bits);
        break;
    case MonitorArea::Bits:
        ok = Client.ReadInputBits(R.Address, 1, bits);
        break;
    case MonitorArea::InputRegisters:
        ok = Client.ReadInputRegisters(R.Address, R.Quantity, words);
        break;
    case MonitorArea::HoldingRegisters:
        ok = Client.ReadHoldingRegisters(R.Address, R.Quantity, words);
        break;
    }
    // A false from the client shows ErrorText; an exception is caught by Execute instead.
    if (!ok)
        return ErrorText;
    if (IsBitArea(R.Area))
        return MonitorCodec::DecodeBit(bits[0]);
    // The value's registers are the first Quantity entries of the buffer.
    return MonitorCodec::Decode(R.Type, QList<quint16>(words.cbegin(), words.cbegin() + R.Quantity),
                                R.Order);
}

} // namespace

std::optional<MonitorRequest> PlanRow(int Row, const MonitorRow &Cells, WordOrder Order,
                                      const QLocale &Locale)
{
    if (Cells.Start.isEmpty())
        return std::nullopt;
    // Any negative result skips the row, so "-5" and "abc" both plan nothing.
    const qint64 address = Address(Cells.Start, Locale);
    if (address < 0 || Cells.DataType.isEmpty() || Cells.Registry.isEmpty() ||
        Cells.Access.isEmpty())
        return std::nullopt;
    const std::optional<MonitorType> type = MonitorCodec::TypeOf(Cells.DataType);
    const std::optional<MonitorArea> area = MonitorCodec::AreaOf(Cells.Registry);
    // BIT must go with Coils or Bits and every other type with a register area, e.g. DINT with
    // "COILS (1)" is skipped.
    if (!type || !area || (*type == MonitorType::Bit) != IsBitArea(*area))
        return std::nullopt;

    MonitorRequest r;
    r.Row = Row;
    r.Area = *area;
    r.Type = *type;
    r.Order = Order;
    // Only the low 16 bits are kept: a Start of 65536 addresses 0.
    r.Address = static_cast<quint16>(address);
    r.Quantity = MonitorCodec::Quantity(*type);
    // "READ" in any letter case makes a read; any other access must pass IsWrite.
    if (Cells.Access.compare(MonitorTable::ReadText, Qt::CaseInsensitive) == 0)
        return r;
    if (!MonitorTable::IsWrite(Cells))
        return std::nullopt;
    r.Write = true;
    // A coil write sends one bit and a holding-register write the encoded words; Bits and
    // InputRegisters cannot be written.
    if (*area == MonitorArea::Coils)
        r.Bit = MonitorCodec::EncodeBit(Cells.Value, Locale);
    else if (*area == MonitorArea::HoldingRegisters)
        r.Words = MonitorCodec::Encode(*type, Cells.Value, Order, Locale);
    else
        return std::nullopt; // a read-only area: nothing is sent
    return r;
}

QList<MonitorRequest> Plan(const QList<MonitorRow> &Rows, WordOrder Order, const QLocale &Locale)
{
    QList<MonitorRequest> requests;
    // Row is the index in Rows, not in the plan, so skipped rows leave gaps and each result still
    // finds its row.
    for (int i = 0; i < Rows.size(); ++i)
        if (auto r = PlanRow(i, Rows[i], Order, Locale))
            requests << std::move(*r);
    return requests;
}

std::optional<QString> Execute(TModbusClient &Client, const MonitorRequest &Request)
{
    try {
        if (!Request.Write)
            return Read(Client, Request);
        if (Request.Area == MonitorArea::Coils)
            Client.WriteCoil(Request.Address, Request.Bit);
        else
            Client.WriteRegisters(Request.Address, Request.Words);
    } catch (...) {
        // A read that raises shows "ERROR"; a write's failure is not reported.
        if (!Request.Write)
            return ErrorText;
    }
    // A write, whether it succeeded, failed or raised, ends here with nothing.
    return std::nullopt;
}

} // namespace MonitorPass
