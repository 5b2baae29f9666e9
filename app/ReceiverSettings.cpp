#include "app/ReceiverSettings.h"

#include "platform/RegistryKey.h"

namespace {

std::optional<int> OptionalInteger(const RegistryKey &r, const QString &name)
{
    const auto v = r.ReadDWord(name);
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

} // namespace

ReceiverSettings ReceiverSettings::Load(RegistryKey &Registry)
{
    ReceiverSettings s;
    if (!Registry.OpenKeyReadOnly(QString::fromLatin1(KeyPath)))
        return s;
    s.PortText = QString::number(Registry.ReadInteger(QStringLiteral("Port"), 58000));
    s.RawData = Registry.ReadBool(QStringLiteral("RawData"), true);
    s.CheckCRC = Registry.ReadBool(QStringLiteral("CheckCRC"), true);
    s.CSVDelim = Registry.ReadString(QStringLiteral("CSVDelim"), QStringLiteral(";"));
    s.AppUpdateEnable = Registry.ReadBool(QStringLiteral("AppUpdateEnable"), false);
    s.Top = OptionalInteger(Registry, QStringLiteral("Top"));
    s.Left = OptionalInteger(Registry, QStringLiteral("Left"));
    s.Width = OptionalInteger(Registry, QStringLiteral("Width"));
    s.Height = OptionalInteger(Registry, QStringLiteral("Height"));
    Registry.CloseKey();
    return s;
}

void ReceiverSettings::Save(RegistryKey &Registry) const
{
    if (!Registry.OpenKey(QString::fromLatin1(KeyPath), true))
        return;
    bool ok = false;
    const int port = PortText.trimmed().toInt(&ok);
    if (ok) {
        Registry.WriteInteger(QStringLiteral("Port"), port);
        Registry.WriteBool(QStringLiteral("RawData"), RawData);
        Registry.WriteBool(QStringLiteral("CheckCRC"), CheckCRC);
        Registry.WriteString(QStringLiteral("CSVDelim"), CSVDelim);
        Registry.WriteBool(QStringLiteral("AppUpdateEnable"), AppUpdateEnable);
        const std::pair<const char *, std::optional<int>> geometry[] = {
            {"Top", Top}, {"Left", Left}, {"Height", Height}, {"Width", Width}};
        for (const auto &[name, value] : geometry)
            if (value)
                Registry.WriteInteger(QString::fromLatin1(name), *value);
    }
    Registry.CloseKey();
}
