#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

// The online monitor's data types and areas, and how a value travels as registers.
enum class MonitorType
{
    Bit,
    Int,
    UInt,
    DInt,
    UDInt,
    LInt,
    Real,
    Double,
};

// The four data areas, by the function code of their read request.
enum class MonitorArea
{
    Coils,            // read 1, write 5
    Bits,             // read 2
    InputRegisters,   // read 4
    HoldingRegisters, // read 3, write 16
};

// Which register holds which word of a value of 2 or 4 registers. Bytes inside a register are
// never swapped.
enum class WordOrder
{
    LittleEndian, // the first register holds the least significant word
    BigEndian,    // the first register holds the most significant word
};

namespace MonitorCodec {

// The texts as the table shows them: "BIT" ... "DOUBLE", "COILS (1)" ... "HOLDING REG. (3)".
QString TypeText(MonitorType Type);
QString AreaText(MonitorArea Area);
// A cell's text read without regard to letter case; nothing for any other text.
std::optional<MonitorType> TypeOf(const QString &Text);
std::optional<MonitorArea> AreaOf(const QString &Text);

// How many coils, inputs or registers one value of the type takes.
int Quantity(MonitorType Type);

// A value read: Words are the registers at ascending addresses (Quantity of them; missing ones
// count as 0). Not for "BIT", whose value is one coil or input.
QString Decode(MonitorType Type, const QList<quint16> &Words, WordOrder Order);
QString DecodeBit(bool Value);

// A value to write, from the text the user typed: the registers at ascending addresses. A text
// the type does not accept writes 0. "REAL" reads "." as its decimal separator in any locale,
// "DOUBLE" the user's (Locale), and the integer types read the user's digits or plain ASCII.
QList<quint16> Encode(MonitorType Type, const QString &Text, WordOrder Order,
                      const QLocale &Locale);
// "BIT": a number in the user's locale (anything but 0 is on) or, in any letter case, "TRUE" or
// "T" (on) and "FALSE" or "F" (off); any other text is off.
bool EncodeBit(const QString &Text, const QLocale &Locale);

// Value in fixed notation with Decimals digits after a "." and at most Precision significant
// digits, rounding half away from zero; a value whose integer part has more digits than
// Precision in exponent form with Precision significant digits ("1.5E20").
QString FixedText(double Value, int Precision, int Decimals);

} // namespace MonitorCodec
