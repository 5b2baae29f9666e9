#include "sender/PacketSend.h"

#include "common/AddressHelpers.h"
#include "link/BRUDPConnector.h"
#include "link/PacketCrc.h"
#include "sender/PacketText.h"
#include "sender/SendLog.h"

#include <QDateTime>

QString SendPacketText(TUDPConnection &Connection, const QString &Data, const QString &Address,
                       quint16 Port, bool AppendCRC)
{
    QByteArray bytes = ParsePacketText(Data);
    if (AppendCRC)
        AppendCrc(bytes);
    if (CompareIPv4(Address, QStringLiteral("255.255.255.255")) != 0)
        Connection.SendBuffer(Address, Port, bytes);
    else
        Connection.Broadcast(Data, Port); // the typed text, as typed
    // The log is plain ASCII throughout (date, time, address, bytes), the port as well.
    return SendLogLine(QDateTime::currentDateTime(), Address, QString::number(Port), bytes);
}
