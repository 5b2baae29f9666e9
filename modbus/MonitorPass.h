#pragma once

#include "modbus/MonitorCodec.h"
#include "modbus/MonitorTable.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

class TModbusClient;

// One request of a polling pass: a row of the monitor table made into what goes to the slave.
struct MonitorRequest
{
    int Row = 0; // the data row, from 0
    bool Write = false;
    MonitorArea Area = MonitorArea::HoldingRegisters;
    MonitorType Type = MonitorType::Int;
    WordOrder Order = WordOrder::LittleEndian;
    quint16 Address = 0; // the low 16 bits of the row's "Start"
    int Quantity = 1;
    QList<quint16> Words; // a register write's registers at ascending addresses
    bool Bit = false;     // a coil write's value
};

// A polling pass of the online monitor, row by row and one request per row.
namespace MonitorPass {

inline const QString ErrorText = QStringLiteral("ERROR");

// The request a row makes, or nothing for a row the pass skips: an empty or negative "Start"
// (a text that is no integer counts as -1); an empty "Data Type", "Registry" or "Access"; a type
// or area none of the known; a type and area that do not pair ("BIT" with a register area, a
// register type with a bit area); an "Access" other than "READ" and "WRITE"; a write to a
// read-only area. A write's value is converted here, from the text the row holds now.
std::optional<MonitorRequest> PlanRow(int Row, const MonitorRow &Cells, WordOrder Order,
                                      const QLocale &Locale);
QList<MonitorRequest> Plan(const QList<MonitorRow> &Rows, WordOrder Order, const QLocale &Locale);

// Sends one request. A read gives the text its row shows: the decoded value, or "ERROR" when
// the request failed or raised. A write gives nothing; its failures are not reported.
std::optional<QString> Execute(TModbusClient &Client, const MonitorRequest &Request);

} // namespace MonitorPass
