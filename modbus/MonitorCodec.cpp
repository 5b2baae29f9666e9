/*
 * Converts between the monitor table's texts and MODBUS register words. Two tables, indexed by
 * enum value, give each type's text and register count and each area's text. Assemble and Split
 * move between one 64-bit value and its 16-bit words in the chosen word order; Decode reinterprets
 * the assembled bits as the type and formats floating values with FixedText, while Encode parses
 * the user's text per type, takes its bits and splits them back into words.
 */
#include "modbus/MonitorCodec.h"

#include "common/UserNumbers.h"
#include "modbus/CommanderTexts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace MonitorCodec {

namespace {

struct TypeInfo
{
    MonitorType Type;
    const char *Text;
    int Quantity;
};

// Entries follow MonitorType's enumerator order, since Info indexes this array by the enum's
// integer value; reordering either one breaks every lookup.
constexpr TypeInfo Types[] = {
    {MonitorType::Bit, "BIT", 1},     {MonitorType::Int, "INT", 1},
    {MonitorType::UInt, "UINT", 1},   {MonitorType::DInt, "DINT", 2},
    {MonitorType::UDInt, "UDINT", 2}, {MonitorType::LInt, "LINT", 4},
    {MonitorType::Real, "REAL", 2},   {MonitorType::Double, "DOUBLE", 4},
};

struct AreaInfo
{
    MonitorArea Area;
    const char *Text;
};

// Also in MonitorArea's enumerator order, for AreaText's index; the number in parentheses is the
// area's read function code.
constexpr AreaInfo Areas[] = {
    {MonitorArea::Coils, "COILS (1)"},
    {MonitorArea::Bits, "BITS (2)"},
    {MonitorArea::InputRegisters, "INPUT REG. (4)"},
    {MonitorArea::HoldingRegisters, "HOLDING REG. (3)"},
};

const TypeInfo &Info(MonitorType Type)
{
    return Types[static_cast<int>(Type)];
}

// The value of Count registers taken as words in Order.
quint64 Assemble(const QList<quint16> &Words, int Count, WordOrder Order)
{
    quint64 value = 0;
    // Example with Count 2 and words {0x1234, 0x5678}: BigEndian shifts the first word by 16,
    // giving 0x12345678, LittleEndian gives 0x56781234. A missing word counts as 0.
    for (int i = 0; i < Count; ++i) {
        const quint64 word = i < Words.size() ? Words[i] : 0;
        const int shift = Order == WordOrder::LittleEndian ? 16 * i : 16 * (Count - 1 - i);
        value |= word << shift;
    }
    return value;
}

QList<quint16> Split(quint64 Value, int Count, WordOrder Order)
{
    // The inverse of Assemble; the cast keeps each word's low 16 bits, e.g. 0x12345678 with Count
    // 2 and BigEndian gives {0x1234, 0x5678}.
    QList<quint16> words(Count);
    for (int i = 0; i < Count; ++i) {
        const int shift = Order == WordOrder::LittleEndian ? 16 * i : 16 * (Count - 1 - i);
        words[i] = static_cast<quint16>(Value >> shift);
    }
    return words;
}

// Only what fits qint32 is accepted: "2147483648" or an unreadable text gives nothing, which
// Encode turns into 0.
std::optional<qint32> Integer32(const QString &Text, const QLocale &Locale)
{
    const std::optional<qlonglong> n = UserNumbers::ToInteger(Text, Locale);
    if (!n || *n < std::numeric_limits<qint32>::min() || *n > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(*n);
}

// A decimal number with Locale's decimal separator and no group separators.
std::optional<double> Decimal(const QString &Text, QLocale Locale)
{
    // RejectGroupSeparator makes a text with the locale's group separator fail instead of being
    // read with it ignored; an infinite or NaN result gives nothing too.
    Locale.setNumberOptions(Locale.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = Locale.toDouble(Text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Exponent form with Precision significant digits, trailing zeros dropped: "1.5E20", "-2E-7".
QString General(double Value, int Precision)
{
    char buffer[64];
    // Precision - 1 digits after the point give Precision significant digits, e.g. 1.5e20 at
    // Precision 12 prints "1.50000000000e+20"; the mantissa loses its trailing zeros and point,
    // and toInt turns "+20" into 20, giving "1.5E20".
    std::snprintf(buffer, sizeof buffer, "%.*e", Precision - 1, Value);
    const QString text = QString::fromLatin1(buffer);
    const qsizetype e = text.indexOf(u'e');
    QString mantissa = text.left(e);
    if (mantissa.contains(u'.')) {
        while (mantissa.endsWith(u'0'))
            mantissa.chop(1);
        if (mantissa.endsWith(u'.'))
            mantissa.chop(1);
    }
    return mantissa + u'E' + QString::number(text.mid(e + 1).toInt());
}

} // namespace

QString TypeText(MonitorType Type)
{
    return QString::fromLatin1(Info(Type).Text);
}

QString AreaText(MonitorArea Area)
{
    return QString::fromLatin1(Areas[static_cast<int>(Area)].Text);
}

std::optional<MonitorType> TypeOf(const QString &Text)
{
    for (const TypeInfo &t : Types)
        if (Text.compare(QLatin1String(t.Text), Qt::CaseInsensitive) == 0)
            return t.Type;
    return std::nullopt;
}

std::optional<MonitorArea> AreaOf(const QString &Text)
{
    for (const AreaInfo &a : Areas)
        if (Text.compare(QLatin1String(a.Text), Qt::CaseInsensitive) == 0)
            return a.Area;
    return std::nullopt;
}

int Quantity(MonitorType Type)
{
    return Info(Type).Quantity;
}

QString DecodeBit(bool Value)
{
    return CommanderTexts::BoolToText(Value);
}

QString Decode(MonitorType Type, const QList<quint16> &Words, WordOrder Order)
{
    // The cast to the type's width takes the low bits of the assembled value: a word 0xFFFF
    // decodes as -1 for INT and 65535 for UINT. REAL reinterprets 32 bits as float shown with 12
    // significant digits and 4 decimals, DOUBLE 64 bits with 18 and 8.
    const quint64 v = Assemble(Words, Quantity(Type), Order);
    switch (Type) {
    case MonitorType::Bit:
        return DecodeBit(v != 0);
    case MonitorType::Int:
        return QString::number(static_cast<qint16>(v));
    case MonitorType::UInt:
        return QString::number(static_cast<quint16>(v));
    case MonitorType::DInt:
        return QString::number(static_cast<qint32>(v));
    case MonitorType::UDInt:
        return QString::number(static_cast<quint32>(v));
    case MonitorType::LInt:
        return QString::number(static_cast<qint64>(v));
    case MonitorType::Real:
        return FixedText(std::bit_cast<float>(static_cast<quint32>(v)), 12, 4);
    case MonitorType::Double:
        return FixedText(std::bit_cast<double>(v), 18, 8);
    }
    return {};
}

QList<quint16> Encode(MonitorType Type, const QString &Text, WordOrder Order, const QLocale &Locale)
{
    const int count = Quantity(Type);
    quint64 bits = 0;
    switch (Type) {
    case MonitorType::Bit:
        bits = EncodeBit(Text, Locale) ? 1 : 0;
        break;
    // The four share one 32-bit parse and Split keeps as many low words as the type's quantity, so
    // INT and UINT write the low 16 bits, e.g. -1 becomes 0xFFFF.
    case MonitorType::Int:
    case MonitorType::UInt:
    case MonitorType::DInt:
    case MonitorType::UDInt:
        // UDINT takes the signed parse too: a negative text writes its two's complement, a
        // text above 2147483647 is not accepted.
        bits = static_cast<quint32>(Integer32(Text, Locale).value_or(0));
        break;
    case MonitorType::LInt:
        // All 64 bits go into four words; a negative number writes its two's complement.
        bits = static_cast<quint64>(UserNumbers::ToInteger(Text, Locale).value_or(0));
        break;
    case MonitorType::Real: {
        // The C locale makes "." the only decimal separator; the parsed double is then narrowed to
        // single precision.
        const double v = Decimal(Text, QLocale::c()).value_or(0);
        const float f = static_cast<float>(v);
        bits = std::isfinite(f) ? std::bit_cast<quint32>(f) : 0; // beyond single range: 0
        break;
    }
    case MonitorType::Double:
        // A text that fails gives 0.0, whose four words are all 0.
        bits = std::bit_cast<quint64>(Decimal(Text, Locale).value_or(0.0));
        break;
    }
    return Split(bits, count, Order);
}

bool EncodeBit(const QString &Text, const QLocale &Locale)
{
    // A number is tried first, so "0" is off and "2" is on; only a text that is no number is
    // matched against the true and false words.
    if (const std::optional<double> n = Decimal(Text, Locale))
        return *n != 0;
    return CommanderTexts::TextToBool(Text).value_or(false);
}

QString FixedText(double Value, int Precision, int Decimals)
{
    if (std::isnan(Value))
        return QStringLiteral("NAN");
    if (std::isinf(Value))
        return Value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // The exact decimal expansion of the binary value, with enough fraction digits that a tie at
    // any shown position is told apart from a value just beside it.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.80f", std::fabs(Value));
    const QByteArray text(buffer);
    const qsizetype point = text.indexOf('.');
    // A leading "0" counts as no integer digit, so a value below 1 can spend all of Precision on
    // its fraction.
    const QByteArray integer = text.left(point) == "0" ? QByteArray() : text.left(point);
    const QByteArray fraction = text.mid(point + 1);
    const int integerDigits = static_cast<int>(integer.size());
    if (integerDigits > Precision)
        return General(Value, Precision);
    // Fraction digits kept: Decimals, but no more than the significant digits left after the
    // integer part, e.g. Precision 12 with a 10-digit integer keeps 2 of 4 decimals.
    const int kept = std::min(Decimals, Precision - integerDigits);
    QByteArray digits = integer + fraction.left(kept);
    // Works on the magnitude, so a first dropped digit of 5 or more rounds away from zero by
    // carrying leftwards: 9.99996 with 4 decimals gives digits 99999, carries to 100000 and shows
    // "10.0000".
    if (fraction[kept] >= '5') {
        qsizetype i = digits.size() - 1;
        for (; i >= 0 && digits[i] == '9'; --i)
            digits[i] = '0';
        if (i >= 0)
            ++digits[i];
        else
            digits.prepend('1');
    }
    // The kept fraction digits are at the end of digits, so what precedes them is the integer
    // part, one digit longer when the carry ran past its first digit.
    const qsizetype integerLength = digits.size() - kept;
    if (integerLength > Precision) // rounding carried into one more digit
        return General(Value, Precision);
    QString result =
        integerLength > 0 ? QString::fromLatin1(digits.left(integerLength)) : QStringLiteral("0");
    // Fraction digits that Precision did not leave room for are padded with "0": 0.12345 at
    // Precision 3 and Decimals 4 keeps "123" and shows "0.1230".
    if (Decimals > 0)
        result +=
            u'.' + QString::fromLatin1(digits.mid(integerLength)).leftJustified(Decimals, u'0');
    // A negative value that rounds to zero shows no sign.
    const bool zero = std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c == '0'; });
    return Value < 0 && !zero ? u'-' + result : result;
}

} // namespace MonitorCodec
