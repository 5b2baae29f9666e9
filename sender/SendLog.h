#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Texts of the packet sender.

// "{7.3.2024 09.05.03 192.168.1.20:58000} 01 03 00 00 00 01 84 0A"
QString SendLogLine(const QDateTime &Moment, const QString &Address, const QString &PortText,
                    const QByteArray &Bytes);

// The subnet broadcast address the address list offers: everything of LocalIP up to and
// including its last "." followed by "255" (a text without a dot gives "255").
QString SubnetBroadcastOf(const QString &LocalIP);
