/*
 * Reads and writes ReceiverSettings through a RegistryKey. Load opens the key read-only and falls
 * back value by value. Save opens it with creation allowed and writes the values only when the
 * port text parses as a number.
 */
#include "app/ReceiverSettings.h"

#include "platform/RegistryKey.h"

ReceiverSettings ReceiverSettings::Load(RegistryKey &Registry)
{
    ReceiverSettings s;
    // A key that cannot be opened returns the struct's own initialisers, and no key is closed
    // then.
    if (!Registry.OpenKeyReadOnly(QString::fromLatin1(KeyPath)))
        return s;
    s.PortText = QString::number(Registry.ReadInteger(QStringLiteral("Port"), 58000));
    s.RawData = Registry.ReadBool(QStringLiteral("RawData"), true);
    s.CheckCRC = Registry.ReadBool(QStringLiteral("CheckCRC"), true);
    s.CSVDelim = Registry.ReadString(QStringLiteral("CSVDelim"), QStringLiteral(";"));
    s.AppUpdateEnable = Registry.ReadBool(QStringLiteral("AppUpdateEnable"), false);
    s.Bounds = StoredBounds::Read(Registry);
    s.StatisticsOpen = Registry.ReadBool(QStringLiteral("StatisticsPanel"), false);
    Registry.CloseKey();
    return s;
}

void ReceiverSettings::Save(RegistryKey &Registry) const
{
    if (!Registry.OpenKey(QString::fromLatin1(KeyPath), true))
        return;
    bool ok = false;
    // The text is trimmed before parsing, so " 58000 " gives 58000. Text such as "58k" sets ok to
    // false, and none of the values below is written.
    const int port = PortText.trimmed().toInt(&ok);
    if (ok) {
        Registry.WriteInteger(QStringLiteral("Port"), port);
        Registry.WriteBool(QStringLiteral("RawData"), RawData);
        Registry.WriteBool(QStringLiteral("CheckCRC"), CheckCRC);
        Registry.WriteString(QStringLiteral("CSVDelim"), CSVDelim);
        Registry.WriteBool(QStringLiteral("AppUpdateEnable"), AppUpdateEnable);
        Bounds.Write(Registry);
        Registry.WriteBool(QStringLiteral("StatisticsPanel"), StatisticsOpen);
    }
    Registry.CloseKey();
}
