#include "platform/Ipv4.h"

#include <arpa/inet.h>
#include <netinet/in.h>

std::uint32_t InetAddr(const QString &Text)
{
    const QByteArray narrow = Text.toLatin1(); // "?" for characters beyond ISO-8859-1
    in_addr a{};
    if (inet_aton(narrow.constData(), &a) == 0)
        return InvalidIPv4;
    return a.s_addr;
}

std::uint32_t InetAddrHostOrder(const QString &Text)
{
    return ntohl(InetAddr(Text));
}

bool ParseDottedQuad(const QString &Text, std::uint32_t &HostOrder)
{
    const QByteArray narrow = Text.trimmed().toLatin1();
    in_addr a{};
    if (inet_pton(AF_INET, narrow.constData(), &a) != 1)
        return false;
    HostOrder = ntohl(a.s_addr);
    return true;
}

QString FormatIPv4(std::uint32_t HostOrder)
{
    // The listener names the sender of every datagram with this: digits written directly, as
    // four QString::arg passes cost several thousand instructions per address.
    char text[16];
    char *p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (HostOrder >> shift) & 0xFF;
        if (part >= 100)
            *p++ = static_cast<char>('0' + part / 100);
        if (part >= 10)
            *p++ = static_cast<char>('0' + part / 10 % 10);
        *p++ = static_cast<char>('0' + part % 10);
        if (shift > 0)
            *p++ = '.';
    }
    return QString::fromLatin1(text, p - text);
}
