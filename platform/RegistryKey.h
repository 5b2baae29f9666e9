#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QSettings;

enum class RegistryDataType
{
    None,
    DWord,
    String,
    ExpandString,
    Binary,
    Other
};

// One key of the current user's settings, in the registry's terms: key paths such as
// "SOFTWARE\Brindle\Tallyport\Receiver", typed values, defaults for missing values or values of
// another type. The values live in one file, $XDG_CONFIG_HOME/Brindle/Tallyport.reg; it is
// written atomically when the key is closed or the object goes away.
class RegistryKey
{
public:
    RegistryKey();
    explicit RegistryKey(const QString &FileName); // for tests and tools
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    static QString DefaultFileName();

    // True when the key exists (it holds a value or a subkey).
    bool OpenKeyReadOnly(const QString &Path);
    // Opens the key for writing; with CanCreate it is made by the first value written.
    bool OpenKey(const QString &Path, bool CanCreate);
    // Writes what was changed; false when the file could not be written.
    bool CloseKey();

    bool ValueExists(const QString &Name) const;
    RegistryDataType GetDataType(const QString &Name) const;

    // A missing value, or one of another type, reads as nothing.
    std::optional<quint32> ReadDWord(const QString &Name) const;
    std::optional<QString> ReadStringValue(const QString &Name) const; // string or expandable
    std::optional<QByteArray> ReadBinaryData(const QString &Name) const;

    int ReadInteger(const QString &Name, int Default) const;
    bool ReadBool(const QString &Name, bool Default) const; // any DWORD but 0 is true
    QString ReadString(const QString &Name, const QString &Default) const;

    void WriteInteger(const QString &Name, int Value);
    void WriteBool(const QString &Name, bool Value); // DWORD 0 or 1
    void WriteString(const QString &Name, const QString &Value);
    void WriteExpandString(const QString &Name, const QString &Value);
    void WriteBinaryData(const QString &Name, const QByteArray &Value);
    void DeleteValue(const QString &Name);

private:
    QString FullName(const QString &Name) const;

    std::unique_ptr<QSettings> FSettings;
    QString FGroup;
    bool FOpen = false;
    bool FWritable = false;
};
