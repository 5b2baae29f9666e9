#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

// Typed variables in the shared memory image and in the datagrams that write a controller's
// shared memory. Numbers in cells are read as the user types them: the user's digits and
// separators first, then plain ASCII.
namespace SHMem {

// The image holds offsets 0 to 3071, but neither a received datagram nor a variable other than a
// BYTE reaches its last byte: a range of N bytes at A is usable when A + N <= 3071.
constexpr int ImageSize = 3072;
constexpr int RangeEnd = 3071;

// A cell's whole number (a 32-bit one, as the tables have always read them), or -1.
qint64 WholeNumber(const QString &Text, const QLocale &Locale);
// "BIG" in any letter case; anything else is little-endian.
bool IsBigEndian(const QString &Endian);

// The text "Read Value" shows for a variable of Type, Size bytes at Address; a numeric type
// outside the image shows 0, a STRING nothing. Nothing for a type that is none of the seven.
std::optional<QString> DecodeVariable(const QString &Type, qint64 Address, qint64 Size, bool Big,
                                      const QByteArray &Image, const QLocale &Locale);

// What a notification does to a read row's "Read Value": a range (Length > 0) empties the rows
// not wholly inside it and decodes the others, Length 0 decodes every row with a numeric
// address and size. Nothing when the cell stays as it is.
std::optional<QString> RefreshedReadValue(const QStringList &Row, const QByteArray &Image,
                                          quint16 Start, quint16 Length, const QLocale &Locale);

// A REAL as the table shows it: up to 15 significant digits, the user's decimal separator.
QString RealText(double Value, const QLocale &Locale);
// A decimal number typed in the user's locale or in plain ASCII.
std::optional<double> RealNumber(const QString &Text, const QLocale &Locale);

// Why a write row cannot go out as it stands, or an empty text. RowNumber is the row the user
// sees. A value must lie inside the image as the controller's copy takes it, and a STRING's
// header, characters and terminator inside the variable's own Size.
QString WriteRangeError(int RowNumber, const QString &Type, qint64 Address, qint64 Size,
                        const QString &Text);

// The value bytes of a write row (WriteRangeError has passed): a STRING as its size, its length
// (16-bit each, in the row's order), its ISO-8859-1 characters and a zero byte; any other type
// Size bytes, zero unless the type and size match and the text fits the type.
QByteArray EncodeValue(const QString &Type, qint64 Size, const QString &Text, bool Big,
                       const QLocale &Locale);

// Six bytes from a hardware address text such as "00:1A:2B:3C:4D:5E"; six zero bytes when the
// text is no such address or its first four bytes are zero.
QByteArray HardwareAddressBytes(const QString &Mac);

// The shared memory datagram: hardware address, start and byte count (little-endian), the
// value, then the CRC-16/MODBUS trailer over all of it.
QByteArray WriteDatagram(const QByteArray &Mac, quint16 Start, const QByteArray &Value);

} // namespace SHMem
