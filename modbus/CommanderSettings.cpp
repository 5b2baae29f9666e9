/*
 * Holds the fixed list of the commander's 22 settings and moves them, and the window bounds,
 * between the program and the registry through a RegistryKey. RowNames and RowDefaults are built
 * from Rows in the same order, so ReadSettingValues and WriteSettingValues pair names with values
 * by index. Each registry operation opens the key, works and closes it again. When the key cannot
 * be opened, reading returns the defaults unchanged and writing does nothing.
 */
#include "modbus/CommanderSettings.h"

#include "platform/RegistryKey.h"

#include <QtEndian>
#include <cstring>

const std::array<CommanderSettings::Row, 22> &CommanderSettings::Rows()
{
    // A function-local static is built once, on the first call, and lives for the rest of the
    // program, so the pointers that RowOf hands out stay valid.
    static const std::array<Row, 22> rows = {{
        {"PLC_IP", QStringLiteral("127.0.0.1"), 0, 0, "eIPAddr"},
        {"READ_REG_START", 0, 0, 9998, "ceReadRegStart"},
        {"READ_REG_CNT", 1, 0, 123, "ceReadRegCnt"},
        {"WRITE_REG_START", 0, 0, 9998, "ceWriteRegStart"},
        {"WRITE_VAL", 0, 0, 65535, "ceWriteRegVal"},
        {"MODBUS_SLAVE_REGSTART", 0, 0, 4095, "ceSlaveRegStart"},
        {"MODBUS_SLAVE_REGEND", 500, 0, 4095, "ceSlaveRegEnd"},
        {"MODBUS_MONITOR_IP", QStringLiteral("127.0.0.1"), 0, 0, "eMBSlaveIP"},
        {"READ_COIL_START", 0, 0, 9191, "ceReadCoilStart"},
        {"READ_COIL_CNT", 1, 1, 250, "ceReadCoilCnt"},
        {"READ_INPUTBITS_START", 0, 0, 511, "ceInputBitStart"},
        {"READ_INPUTBITS_CNT", 1, 1, 250, "ceInputBitCnt"},
        {"WRITE_COIL_START", 0, 0, 2147483647, "ceWriteCoilStart"},
        {"WRITE_COIL_VAL", 0, 0, 1, "ceWriteCoilValue"},
        {"READ_INPUT_REG_START", 0, 0, 4095, "ceInputRegStart"},
        {"READ_INPUT_REG_CNT", 1, 0, 123, "ceInputRegCnt"},
        {"MODBUS_MONITOR_MONITORPERIOD", 100, 1, 360000, "ceMonitorPeriod"},
        {"PLC_PORT", 502, 1, 65535, "ePortNr"},
        {"WRITE_REGS_START", 0, 0, 9998, "ceWriteHoldRegsStart"},
        {"MODBUS_MONITOR_SLAVEPORT", 502, 1, 65535, "ceMBSlavePort"},
        {"MODBUS_MONITOR_UNITID", 1, 0, 255, "ceMBSlaveUnitID"},
        {"MODBUS_MONITOR_ENDIANITY", 0, 0, 1, "cbByteOrder"},
    }};
    return rows;
}

QStringList CommanderSettings::RowNames()
{
    QStringList names;
    for (const Row &r : Rows())
        names << QString::fromLatin1(r.Name);
    return names;
}

QVariantList CommanderSettings::RowDefaults()
{
    QVariantList defaults;
    for (const Row &r : Rows())
        defaults << r.Default;
    return defaults;
}

// This is a linear scan that compares by text, not by pointer, and the first match wins. Control
// must not be null, because it goes straight to strcmp.
const CommanderSettings::Row *CommanderSettings::RowOf(const char *Control)
{
    for (const Row &r : Rows())
        if (std::strcmp(r.Control, Control) == 0)
            return &r;
    return nullptr;
}

QVariantList CommanderSettings::ReadSettingValues(RegistryKey &Registry, const QStringList &Names,
                                                  const QVariantList &Defaults)
{
    // Starting from the defaults means that any index the loop skips, or any value it fails to
    // read, keeps its default. The loop stops at the shorter of the two lists, so extra names are
    // ignored.
    QVariantList values = Defaults;
    if (!Registry.OpenKeyReadOnly(QString::fromLatin1(KeyPath)))
        return values;
    for (qsizetype i = 0; i < Names.size() && i < Defaults.size(); ++i) {
        // The type of the default, not the stored value, decides which registry read is tried. A
        // string default reads a string, and every other default reads a DWORD.
        if (Defaults[i].metaType().id() == QMetaType::QString) {
            if (const auto text = Registry.ReadStringValue(Names[i]))
                values[i] = *text;
        } else if (const auto number = Registry.ReadDWord(Names[i])) {
            values[i] = static_cast<int>(*number);
        }
    }
    Registry.CloseKey();
    return values;
}

void CommanderSettings::WriteSettingValues(RegistryKey &Registry, const QStringList &Names,
                                           const QVariantList &Values)
{
    // The true argument creates the key when it is missing, so the first save works on a clean
    // machine.
    if (!Registry.OpenKey(QString::fromLatin1(KeyPath), true))
        return;
    for (qsizetype i = 0; i < Names.size() && i < Values.size(); ++i) {
        // Anything that is not a QString goes through QVariant::toInt, which gives 0 for a value
        // that cannot convert.
        if (Values[i].metaType().id() == QMetaType::QString)
            Registry.WriteString(Names[i], Values[i].toString());
        else
            Registry.WriteInteger(Names[i], Values[i].toInt());
    }
    Registry.CloseKey();
}

std::array<int, 4> CommanderSettings::ReadWindowBounds(RegistryKey &Registry, const QString &Name,
                                                       const std::array<int, 4> &Defaults)
{
    std::array<int, 4> bounds = Defaults;
    if (!Registry.OpenKeyReadOnly(QString::fromLatin1(KeyPath)))
        return bounds;
    // The defaults are first laid out as 16 little-endian bytes, and the stored bytes are then
    // copied over the start of that buffer. For example, an 8-byte value replaces Left and Top and
    // keeps the default Width and Height. A 6-byte value replaces Left and only the low two bytes
    // of Top. An empty value keeps all four defaults.
    if (const auto data = Registry.ReadBinaryData(Name); data && data->size() <= 16) {
        unsigned char bytes[16];
        for (std::ptrdiff_t i = 0; i < 4; ++i)
            qToLittleEndian<qint32>(bounds[static_cast<size_t>(i)], bytes + 4 * i);
        std::memcpy(bytes, data->constData(), static_cast<size_t>(data->size()));
        for (std::ptrdiff_t i = 0; i < 4; ++i)
            bounds[static_cast<size_t>(i)] = qFromLittleEndian<qint32>(bytes + 4 * i);
    }
    Registry.CloseKey();
    return bounds;
}

void CommanderSettings::WriteWindowBounds(RegistryKey &Registry, const QString &Name,
                                          const std::array<int, 4> &Bounds)
{
    if (!Registry.OpenKey(QString::fromLatin1(KeyPath), true))
        return;
    // The value is always written as the full 16 bytes, so reading it back replaces all four
    // bounds.
    QByteArray data(16, '\0');
    for (std::ptrdiff_t i = 0; i < 4; ++i)
        qToLittleEndian<qint32>(Bounds[static_cast<size_t>(i)], data.data() + 4 * i);
    Registry.WriteBinaryData(Name, data);
    Registry.CloseKey();
}
