/*
 * Converts to and from ISO-8859-1 one UTF-16 unit at a time: units up to 0xFF keep their value, so
 * "é" (0xE9) stays byte 0xE9, while "€" (0x20AC) becomes "?".
 */
#include "platform/CodePage.h"

QByteArray ToSystemCodePage(const QString &Text)
{
    QByteArray out;
    out.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        if (c <= 0xFF) {
            out.append(static_cast<char>(c));
            continue;
        }
        out.append('?');
        if (QChar::isHighSurrogate(c) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate())
            ++i;
    }
    return out;
}

QString FromSystemCodePage(const QByteArray &Bytes)
{
    return QString::fromLatin1(Bytes);
}
