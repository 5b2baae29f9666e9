/*
 * Loads and saves the sender's settings under one registry key. A key that cannot be opened leaves
 * the defaults on load and writes nothing on save.
 */
#include "sender/SenderSettings.h"

#include "platform/RegistryKey.h"

SenderSettings SenderSettings::Load(RegistryKey &Registry)
{
    SenderSettings s;
    if (!Registry.OpenKeyReadOnly(QString::fromLatin1(KeyPath)))
        return s;
    // Port and period are stored as integers but kept here as text. Values that are absent fall
    // back to 58000 and 1000.
    s.PortText = QString::number(Registry.ReadInteger(QStringLiteral("Port"), 58000));
    s.LastAddr = Registry.ReadString(QStringLiteral("LastAddr"), QString());
    s.PeriodText = QString::number(Registry.ReadInteger(QStringLiteral("Period"), 1000));
    s.Command = Registry.ReadString(QStringLiteral("Command"), QString::fromLatin1(DataPrompt));
    s.AppendCRC = Registry.ReadBool(QStringLiteral("AppendCRC"), false);
    s.Bounds = StoredBounds::Read(Registry);
    Registry.CloseKey();
    return s;
}

void SenderSettings::Save(RegistryKey &Registry) const
{
    if (!Registry.OpenKey(QString::fromLatin1(KeyPath), true))
        return;
    // The lambda lets an unreadable number end the writing by returning, while CloseKey still runs
    // afterwards. With a bad period, for example, Port and LastAddr are written and the rest is
    // not.
    [&] {
        bool ok = false;
        const int port = PortText.trimmed().toInt(&ok);
        if (!ok)
            return;
        Registry.WriteInteger(QStringLiteral("Port"), port);
        Registry.WriteString(QStringLiteral("LastAddr"), LastAddr);
        const int period = PeriodText.trimmed().toInt(&ok);
        if (!ok)
            return;
        Registry.WriteInteger(QStringLiteral("Period"), period);
        Registry.WriteString(QStringLiteral("Command"), Command);
        Registry.WriteBool(QStringLiteral("AppendCRC"), AppendCRC);
        Bounds.Write(Registry);
    }();
    Registry.CloseKey();
}
