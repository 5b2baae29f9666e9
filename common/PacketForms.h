#pragma once

#include <QByteArray>
#include <QString>

// The two ways the program shows datagram bytes.

// Two upper-case hexadecimal digits per byte, separated by single spaces: "01 A0 FF".
QString HexForm(const char *Data, qsizetype Length);
inline QString HexForm(const QByteArray &Data)
{
    return HexForm(Data.constData(), Data.size());
}

// The bytes up to the first zero byte, decoded as UTF-8 (undecodable bytes show as U+FFFD).
QString TextForm(const char *Data, qsizetype Length);
inline QString TextForm(const QByteArray &Data)
{
    return TextForm(Data.constData(), Data.size());
}
