/*
 * Renders datagram bytes either as spaced hexadecimal or as UTF-8 text that stops at the first
 * zero byte.
 */
#include "common/PacketForms.h"

#include <cstring>

QString HexForm(const char *Data, qsizetype Length)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    if (Length <= 0)
        return {};
    // Three characters per byte, less the one separator that has no following byte. Three bytes
    // give 8 characters, and the loop fills them exactly.
    QString out(Length * 3 - 1, Qt::Uninitialized);
    QChar *p = out.data();
    for (qsizetype i = 0; i < Length; ++i) {
        const auto b = static_cast<unsigned char>(Data[i]);
        if (i > 0)
            *p++ = u' ';
        *p++ = QLatin1Char(Digits[b >> 4]);
        *p++ = QLatin1Char(Digits[b & 0x0F]);
    }
    return out;
}

QString TextForm(const char *Data, qsizetype Length)
{
    if (Length <= 0)
        return {};
    const void *zero = std::memchr(Data, 0, static_cast<size_t>(Length));
    // With no zero byte, the whole buffer is decoded.
    const qsizetype n = zero ? static_cast<const char *>(zero) - Data : Length;
    return QString::fromUtf8(Data, n);
}
