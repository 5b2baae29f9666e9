/*
 * Formats the sender's log line and derives a subnet broadcast address from a local IPv4 text.
 */
#include "sender/SendLog.h"

#include "common/PacketForms.h"
#include "common/ProgramFormats.h"

QString SendLogLine(const QDateTime &Moment, const QString &Address, const QString &PortText,
                    const QByteArray &Bytes)
{
    return QStringLiteral("{%1 %2 %3:%4} %5")
        .arg(ProgramFormats::FormatDate(Moment.date()), ProgramFormats::FormatTime(Moment.time()),
             Address, PortText, HexForm(Bytes));
}

QString SubnetBroadcastOf(const QString &LocalIP)
{
    return LocalIP.left(LocalIP.lastIndexOf(u'.') + 1) + QStringLiteral("255");
}
