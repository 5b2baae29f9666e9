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
    return QStringLiteral("%1.%2.%3.%4")
        .arg(HostOrder >> 24)
        .arg((HostOrder >> 16) & 0xFF)
        .arg((HostOrder >> 8) & 0xFF)
        .arg(HostOrder & 0xFF);
}
