#pragma once

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

// The commander's texts and the rules that turn typed texts into requests.
namespace CommanderTexts {

// Booleans as the commander writes them ("TRUE", "FALSE") and reads them ("TRUE", "T", "FALSE",
// "F", in any letter case).
QString BoolToText(bool Value);
std::optional<bool> TextToBool(const QString &Text);

// "%.4d": at least four digits, leading zeros (7 gives 0007, 12345 stays).
QString Number4(int Value);
// Four upper-case hexadecimal digits.
QString Hex4(quint16 Value);

// One multiple-coil write carries at most this many coils (function 15).
inline constexpr int MaxWriteCoils = 250;

// The multiple-coil text: "1" is on, any other character off, one coil per character. A text of
// more coils than one request carries raises VeloxError: cut short it would write only part of
// what the user typed and report success.
QList<bool> CoilsFromText(const QString &Text);

// One multiple-register write carries at most this many registers (function 16).
inline constexpr int MaxWriteRegisters = 123;

// The multiple-register text: groups of four hexadecimal digits, nothing when the text is empty
// or its length is not a multiple of 4. A group that is no hexadecimal number raises VeloxError,
// and so does a text of more groups than one request carries: cutting it short would write only
// part of what the user typed.
std::optional<QList<quint16>> RegistersFromHexText(const QString &Text);

// A slave table cell ended by hand: "Decimal" text (empty or not a number gives 0, above 65535
// gives 65535, otherwise the low 16 bits), read in the user's locale or in ASCII digits, or
// "HEX" text (not a number gives 0).
quint16 SlaveDecimalCell(const QString &Text, const QLocale &Locale);
quint16 SlaveHexCell(const QString &Text);

} // namespace CommanderTexts
