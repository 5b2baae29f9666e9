#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <array>

class RegistryKey;

// The commander's settings: values of "SOFTWARE\Brindle\Tallyport".
class CommanderSettings
{
public:
    static constexpr const char *KeyPath = "SOFTWARE\\Brindle\\Tallyport";
    static constexpr const char *BoundsValue = "CommandDlg";

    // One of the 22 settings that ShowEx reads and closing writes, in their fixed order, with the
    // control each one feeds and that control's range. This table is the one list of them: the
    // pages build their fields from it, and reading and writing walk it.
    struct Row
    {
        const char *Name;
        QVariant Default; // a text or an integer: the kind of the value
        int Minimum;
        int Maximum;
        const char *Control; // the objectName of the commander's control
    };
    static const std::array<Row, 22> &Rows();
    static QStringList RowNames();
    static QVariantList RowDefaults();
    // The row that feeds the control of that name; none when no row does.
    static const Row *RowOf(const char *Control);

    // Reads each name as the kind of its default: a missing value, or one of another registry
    // type, gives the default. A missing key gives every default.
    static QVariantList ReadSettingValues(RegistryKey &Registry, const QStringList &Names,
                                          const QVariantList &Defaults);
    // Writes texts as strings and numbers as DWORDs, in order, creating the key when needed.
    static void WriteSettingValues(RegistryKey &Registry, const QStringList &Names,
                                   const QVariantList &Values);

    // Four little-endian 32-bit integers in one binary value of 16 bytes: Left, Top, Width,
    // Height. A shorter binary value replaces only the leading bytes of the defaults; another
    // type or a longer value leaves the defaults.
    static std::array<int, 4> ReadWindowBounds(RegistryKey &Registry, const QString &Name,
                                               const std::array<int, 4> &Defaults);
    static void WriteWindowBounds(RegistryKey &Registry, const QString &Name,
                                  const std::array<int, 4> &Bounds);
};
