/*
 * Converts between what the user types and the values the commander sends or stores. The two write
 * parsers raise VeloxError for a text longer than one request carries, before any value is built.
 * The slave cell parsers never fail: text they cannot read gives 0.
 */
#include "modbus/CommanderTexts.h"

#include "common/UserNumbers.h"
#include "platform/VeloxError.h"

namespace CommanderTexts {

QString BoolToText(bool Value)
{
    return Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

std::optional<bool> TextToBool(const QString &Text)
{
    // Surrounding spaces and letter case are ignored, so " t " reads as true.
    const QString t = Text.trimmed().toUpper();
    if (t == QLatin1String("TRUE") || t == QLatin1String("T"))
        return true;
    if (t == QLatin1String("FALSE") || t == QLatin1String("F"))
        return false;
    return std::nullopt;
}

QString Number4(int Value)
{
    // A negative number keeps its sign ahead of the four digits, so -7 gives "-0007".
    return QString::asprintf("%.4d", Value);
}

QString Hex4(quint16 Value)
{
    return QString::asprintf("%04X", Value);
}

QList<bool> CoilsFromText(const QString &Text)
{
    // The length is counted in characters, one per coil. So 251 characters raise the error, and
    // 250 pass.
    if (Text.size() > MaxWriteCoils)
        throw VeloxError(QStringLiteral("The text holds %1 coils. One write carries at most %2 "
                                        "coils; nothing was sent.")
                             .arg(Text.size())
                             .arg(MaxWriteCoils));
    QList<bool> coils;
    coils.reserve(Text.size());
    for (QChar c : Text)
        coils << (c == u'1');
    return coils;
}

std::optional<QList<quint16>> RegistersFromHexText(const QString &Text)
{
    // "ABC" is three characters and gives nothing, and so does an empty text.
    if (Text.isEmpty() || Text.size() % 4 != 0)
        return std::nullopt;
    // For example, 124 groups (496 digits) raise the error, while 123 pass.
    if (const qsizetype groups = Text.size() / 4; groups > MaxWriteRegisters)
        throw VeloxError(QStringLiteral("The text holds %1 registers. One write carries at most "
                                        "%2 registers (%3 hexadecimal digits); nothing was sent.")
                             .arg(groups)
                             .arg(MaxWriteRegisters)
                             .arg(4 * MaxWriteRegisters));
    QList<quint16> values;
    for (qsizetype i = 0; i < Text.size(); i += 4) {
        bool ok = false;
        const QString group = Text.mid(i, 4);
        const uint v = group.toUInt(&ok, 16);
        // The sign check refuses a group such as "+FFF" or "-001". Each group is at most four
        // hexadecimal digits, so the cast to 16 bits loses nothing. "00FF1234" gives 0x00FF and
        // 0x1234.
        if (!ok || group.startsWith(u'+') || group.startsWith(u'-'))
            throw VeloxError(QStringLiteral("'%1' is not a valid integer value").arg(group));
        values << static_cast<quint16>(v);
    }
    return values;
}

quint16 SlaveDecimalCell(const QString &Text, const QLocale &Locale)
{
    const std::optional<qlonglong> number = UserNumbers::ToInteger(Text, Locale);
    if (!number)
        return 0;
    const qlonglong n = *number;
    // A negative number keeps only its low 16 bits. For example, -1 gives 65535, and 70000 is
    // capped at 65535.
    if (n > 65535)
        return 65535;
    return static_cast<quint16>(n & 0xFFFF);
}

quint16 SlaveHexCell(const QString &Text)
{
    bool ok = false;
    const uint n = Text.trimmed().toUInt(&ok, 16);
    // Anything above 16 bits keeps only its low 16 bits, so "1FFFF" gives FFFF.
    return ok ? static_cast<quint16>(n & 0xFFFF) : 0;
}

} // namespace CommanderTexts
