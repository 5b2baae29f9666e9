/*
 * Turns the shared memory tables' cell texts into typed values and back. DecodeVariable reads a
 * variable out of the received image for "Read Value", and RefreshedReadValue decides for each row
 * whether a notification touches that cell. WriteRangeError, EncodeValue and WriteDatagram turn a
 * write row into the bytes sent to the controller. Unsigned and PutUnsigned do every multi-byte
 * read and write, so byte order is handled in one place. Cell numbers go through WholeNumber,
 * RealNumber and RealText, which accept the user's locale as well as plain digits.
 */
#include "shmem/SHMemCodec.h"

#include "common/UserNumbers.h"
#include "link/PacketCrc.h"
#include "platform/CodePage.h"
#include "shmem/SHMemRules.h"

#include <QRegularExpression>

#include <cstring>
#include <limits>

namespace SHMem {

namespace {

constexpr qint64 Int32Min = std::numeric_limits<qint32>::min();
constexpr qint64 Int32Max = std::numeric_limits<qint32>::max();
constexpr qint64 UInt32Max = std::numeric_limits<quint32>::max();

bool Is(const QString &Type, const char *Name)
{
    return Type.compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
}

// The Count bytes at Offset as an unsigned number, in the row's order.
quint32 Unsigned(const QByteArray &Image, qint64 Offset, int Count, bool Big)
{
    // The caller must already have checked Offset + Count against the image, because the loop
    // reads without bounds checks. The value is built low byte first: with bytes 12 34,
    // little-endian gives 0x3412, while big-endian takes b[1] and then b[0], giving 0x1234.
    const auto *b = reinterpret_cast<const unsigned char *>(Image.constData()) + Offset;
    quint32 v = 0;
    for (int i = 0; i < Count; ++i)
        v |= static_cast<quint32>(Big ? b[Count - 1 - i] : b[i]) << (8 * i);
    return v;
}

// This is the inverse of Unsigned. Out must already hold Offset + Count bytes, because the loop
// writes in place and never grows it. Value 0x1234 with Count 2 gives 34 12 little-endian and 12
// 34 big-endian.
void PutUnsigned(QByteArray &Out, qsizetype Offset, quint32 Value, int Count, bool Big)
{
    for (int i = 0; i < Count; ++i) {
        const auto byte = static_cast<char>((Value >> (8 * i)) & 0xFF);
        Out[Offset + (Big ? Count - 1 - i : i)] = byte;
    }
}

// A value of Count bytes at Address lies where a variable may: inside the image, below 3071.
bool Inside(const QByteArray &Image, qint64 Address, qint64 Count)
{
    // For example, 4 bytes at 3067 end at 3071 and pass, while 4 bytes at 3068 end at 3072 and
    // fail.
    return Address >= 0 && Count >= 0 && Address + Count <= RangeEnd &&
           Address + Count <= Image.size();
}

// A whole number in [Low, High], or nothing.
std::optional<qint64> Bounded(const QString &Text, const QLocale &Locale, qint64 Low, qint64 High)
{
    // Text that UserNumbers::ToInteger rejects and numbers outside the bounds both give nothing,
    // so each caller picks its own default with value_or.
    const std::optional<qlonglong> v = UserNumbers::ToInteger(Text, Locale);
    if (!v || *v < Low || *v > High)
        return std::nullopt;
    return *v;
}

QString NumberText(qint64 Value)
{
    return QString::number(Value);
}

} // namespace

qint64 WholeNumber(const QString &Text, const QLocale &Locale)
{
    // Plain digits, what the editors put into the cells, are read without the locale's parser:
    // a refresh reads two numbers per row for every datagram.
    if (!Text.isEmpty() && Text.size() <= 9) {
        // At most nine digits, so the largest value this loop builds is 999999999, which stays
        // inside the 32-bit range. Text such as "-5", "1e3" or ten digits falls through to the
        // locale parser.
        qint64 v = 0;
        for (const QChar c : Text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                v = -1;
                break;
            }
            v = v * 10 + (c.unicode() - '0');
        }
        if (v >= 0)
            return v;
    }
    // Bounded also rejects values outside qint32, so "3000000000" gives -1, just like non-numeric
    // text.
    return Bounded(Text, Locale, Int32Min, Int32Max).value_or(-1);
}

bool IsBigEndian(const QString &Endian)
{
    return Is(Endian, "BIG");
}

std::optional<QString> DecodeVariable(const QString &Type, qint64 Address, qint64 Size, bool Big,
                                      const QByteArray &Image, const QLocale &Locale)
{
    if (Is(Type, "BYTE")) {
        // The one reader that reaches the image's last byte.
        if (Address < 0 || Address > RangeEnd || Address >= Image.size())
            return QStringLiteral("0");
        return NumberText(static_cast<unsigned char>(Image[Address]));
    }
    if (Is(Type, "INT") || Is(Type, "UINT")) {
        if (Size != 2 || !Inside(Image, Address, 2))
            return QStringLiteral("0");
        const quint32 v = Unsigned(Image, Address, 2, Big);
        // INT reads the 16 bits as signed, so 0xFFFF shows as -1 for INT and as 65535 for UINT.
        return Is(Type, "INT") ? NumberText(static_cast<qint16>(v)) : NumberText(v);
    }
    if (Is(Type, "DINT") || Is(Type, "UDINT") || Is(Type, "REAL")) {
        if (Size != 4 || !Inside(Image, Address, 4))
            return QStringLiteral("0");
        const quint32 v = Unsigned(Image, Address, 4, Big);
        if (Is(Type, "DINT"))
            return NumberText(static_cast<qint32>(v));
        if (Is(Type, "UDINT"))
            return NumberText(v);
        float f = 0;
        // The four bytes are copied bit for bit into a float rather than converted, so 0x3FC00000
        // shows as 1.5.
        std::memcpy(&f, &v, sizeof f);
        return RealText(f, Locale);
    }
    if (Is(Type, "STRING")) {
        // Characters from offset 5 up to the variable's next-to-last byte; a controller's text
        // ends at its first zero byte, and what follows it is left-over memory.
        if (Size < 7 || !Inside(Image, Address, Size))
            return QString();
        // For example, Size 80 at Address 100 takes the 74 bytes from 105 to 178.
        const QByteArray chars = Image.mid(Address + 5, Size - 6);
        const qsizetype end = chars.indexOf('\0');
        return FromSystemCodePage(end < 0 ? chars : chars.left(end));
    }
    return std::nullopt;
}

std::optional<QString> RefreshedReadValue(const QStringList &Row, const QByteArray &Image,
                                          quint16 Start, quint16 Length, const QLocale &Locale)
{
    if (Row.value(ColAddress).isEmpty())
        return std::nullopt;
    const qint64 a = WholeNumber(Row.value(ColAddress), Locale);
    const qint64 s = WholeNumber(Row.value(ColSize), Locale);
    if (Length != 0) {
        // With a range, a row not wholly inside it is emptied. For Start 100 and Length 20, 4
        // bytes at 110 end at 114 and are decoded, but 4 bytes at 118 end at 122 and the cell
        // becomes empty.
        if (a < 0 || s < 0 || a < Start || a + s > qint64(Start) + Length)
            return QString();
    } else if (a < 0 || s < 0) {
        return std::nullopt;
    }
    return DecodeVariable(Row.value(ColType), a, s, IsBigEndian(Row.value(ColEndian)), Image,
                          Locale);
}

QString RealText(double Value, const QLocale &Locale)
{
    // Plain digits, as the tables have always shown them, with the user's decimal separator.
    QString text = QString::number(Value, 'g', 15);
    // With 'g' and 15 digits, 1.5 becomes "1.5", and large values may use an exponent; a comma
    // locale turns it into "1,5".
    const QString point = Locale.decimalPoint();
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

std::optional<double> RealNumber(const QString &Text, const QLocale &Locale)
{
    const QString t = UserNumbers::Plain(Text);
    if (t.isEmpty())
        return std::nullopt;
    // Three readings are tried in turn and the first success wins: the user's locale, then the C
    // locale, then the C locale after the user's decimal separator is swapped for a point.
    bool ok = false;
    double v = Locale.toDouble(t, &ok);
    if (ok)
        return v;
    v = QLocale::c().toDouble(t, &ok);
    if (ok)
        return v;
    // Plain digits with the user's separator: a REAL as the read table shows it.
    QString plain = t;
    plain.replace(Locale.decimalPoint(), QStringLiteral("."));
    v = QLocale::c().toDouble(plain, &ok);
    if (ok)
        return v;
    return std::nullopt;
}

QString WriteRangeError(int RowNumber, const QString &Type, qint64 Address, qint64 Size,
                        const QString &Text)
{
    // Only the end is checked here: 10 bytes at 3065 end at 3075 and are refused, while 4 bytes at
    // 3067 end at exactly 3071 and pass.
    if (Address + Size > RangeEnd)
        return QStringLiteral("Row %1 is not written: a variable of %2 bytes at address %3 does "
                              "not fit into the shared memory.")
            .arg(RowNumber)
            .arg(Size)
            .arg(Address);
    if (Is(Type, "STRING")) {
        // The 5 bytes are the 4-byte size and length header plus the closing zero that EncodeValue
        // appends, so "ABC" needs 8 and a STRING of Size 7 is refused.
        const qint64 needed = ToSystemCodePage(Text).size() + 5;
        if (needed > Size)
            return QStringLiteral("Row %1 is not written: the text needs %2 bytes, but the "
                                  "STRING's size is %3.")
                .arg(RowNumber)
                .arg(needed)
                .arg(Size);
    }
    return QString();
}

QByteArray EncodeValue(const QString &Type, qint64 Size, const QString &Text, bool Big,
                       const QLocale &Locale)
{
    if (Is(Type, "STRING")) {
        const QByteArray chars = ToSystemCodePage(Text);
        // The STRING result is 4 header bytes, the characters and a zero, whatever Size is. Size
        // 80 and "Hi" in little-endian give 50 00 02 00, then H, i and 00.
        QByteArray v(4, '\0');
        PutUnsigned(v, 0, static_cast<quint32>(Size) & 0xFFFF, 2, Big);
        PutUnsigned(v, 2, static_cast<quint32>(chars.size()) & 0xFFFF, 2, Big);
        v += chars;
        v += '\0';
        return v;
    }
    // WriteRangeError keeps Size inside the image; the bound only guards against misuse.
    QByteArray v(qBound(qint64(0), Size, qint64(ImageSize)), '\0');
    // Each branch below fills this zeroed buffer only when Size matches the type, so a mismatch
    // sends Size zero bytes.
    if (Is(Type, "REAL")) {
        if (Size == 4) {
            const float f = static_cast<float>(RealNumber(Text, Locale).value_or(0));
            quint32 bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            PutUnsigned(v, 0, bits, 4, Big);
        }
    } else if (Is(Type, "BYTE")) {
        const qint64 n = Bounded(Text, Locale, Int32Min, Int32Max).value_or(0);
        // A BYTE outside 0 to 255, or text that is no number, leaves the zero byte in place.
        if (Size >= 1 && n >= 0 && n <= 255)
            v[0] = static_cast<char>(n);
    } else if (Is(Type, "INT") || Is(Type, "UINT")) {
        if (Size == 2) {
            const qint64 n = Bounded(Text, Locale, Int32Min, Int32Max).value_or(0);
            // Only the low 16 bits go out: -1 becomes FF FF, and 70000 becomes 4464.
            PutUnsigned(v, 0, static_cast<quint32>(n) & 0xFFFF, 2, Big);
        }
    } else if (Is(Type, "DINT") || Is(Type, "UDINT")) {
        if (Size == 4) {
            // An unsigned variable takes its whole range, above 2147483647 too.
            const qint64 high = Is(Type, "UDINT") ? UInt32Max : Int32Max;
            // Negative text still passes for UDINT and goes out as its two's complement bits, so
            // -1 becomes FF FF FF FF.
            const qint64 n = Bounded(Text, Locale, Int32Min, high).value_or(0);
            PutUnsigned(v, 0, static_cast<quint32>(n), 4, Big);
        }
    }
    return v;
}

QByteArray HardwareAddressBytes(const QString &Mac)
{
    static const QRegularExpression form(
        QStringLiteral("^([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]"
                       "([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})$"));
    // Each of the five separators may be ':' or '-', mixed freely, and spaces around the text are
    // trimmed.
    const QRegularExpressionMatch m = form.match(Mac.trimmed());
    QByteArray bytes(6, '\0');
    if (!m.hasMatch())
        return bytes;
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<char>(m.captured(i + 1).toUInt(nullptr, 16));
    if (bytes.startsWith(QByteArray(4, '\0')))
        return QByteArray(6, '\0');
    return bytes;
}

QByteArray WriteDatagram(const QByteArray &Mac, quint16 Start, const QByteArray &Value)
{
    QByteArray d = Mac.left(6);
    // A shorter Mac is padded with zero bytes so that the header always starts at offset 6.
    d.append(QByteArray(6 - d.size(), '\0'));
    QByteArray header(4, '\0');
    PutUnsigned(header, 0, Start, 2, false);
    // The header is little-endian whatever the row's endian is. Start 100 with a two-byte value
    // gives 64 00 02 00, and the datagram then holds 12 bytes before the trailer.
    PutUnsigned(header, 2, static_cast<quint32>(Value.size()) & 0xFFFF, 2, false);
    d += header;
    d += Value;
    AppendCrc(d);
    return d;
}

} // namespace SHMem
