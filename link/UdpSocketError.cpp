/*
 * Turns socket failures into VeloxError exceptions, either an error code with the system's text
 * for it or a given message, and resolves hosts to IPv4: a dotted quad is parsed directly, else
 * the first IPv4 address a name lookup returns is used, else it raises.
 */
#include "link/UdpSocketError.h"

#include "platform/Ipv4.h"
#include "platform/VeloxError.h"

#include <QHostInfo>
#include <cstring>

void RaiseSocketError(int ErrorCode)
{
    throw VeloxError(QStringLiteral("Socket Error # %1\n%2")
                         .arg(ErrorCode)
                         .arg(QString::fromLocal8Bit(std::strerror(ErrorCode))));
}

void RaiseSocketError(const QString &Message)
{
    throw VeloxError(Message);
}

quint32 ResolveIPv4(const QString &Host)
{
    std::uint32_t ip = 0;
    if (ParseDottedQuad(Host, ip))
        return ip;
    const QHostInfo info = QHostInfo::fromName(Host.trimmed());
    for (const QHostAddress &a : info.addresses()) {
        bool ok = false;
        const quint32 v4 = a.toIPv4Address(&ok);
        if (ok)
            return v4;
    }
    RaiseSocketError(QStringLiteral("Host not found: %1").arg(Host));
}
