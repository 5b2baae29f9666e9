/*
 * Maps registry-style keys and typed values onto groups and entries of one QSettings file in the
 * RegistryFormat. Opening a key turns its backslash path into a slash-separated group, reusing the
 * spelling already stored for each part, and keeps it in FGroup; every read or write then resolves
 * the value name under that group through FullName. Writes take effect only after OpenKey, and
 * CloseKey, also run by the destructor and before each new open, syncs the file only when the key
 * was opened writable.
 */
#include "platform/RegistryKey.h"

#include "platform/RegistryFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Key paths and value names are not case-sensitive, as in the registry: each part takes the
// spelling already stored, if any.
QString Resolve(const QStringList &stored, const QString &name)
{
    // The first case-insensitive match wins, so with "Receiver" stored, "RECEIVER" resolves to
    // "Receiver"; with no match the caller's spelling is kept and becomes the stored one.
    for (const QString &s : stored)
        if (s.compare(name, Qt::CaseInsensitive) == 0)
            return s;
    return name;
}

QString PathToGroup(QSettings &settings, const QString &path)
{
    QStringList resolved;
    // Resolves one level at a time: for "SOFTWARE\\Brindle" it lists the root's groups to resolve
    // "SOFTWARE", then that group's children to resolve "Brindle". Empty parts from leading or
    // doubled backslashes are skipped.
    for (const QString &part : path.split(u'\\', Qt::SkipEmptyParts)) {
        settings.beginGroup(resolved.join(u'/'));
        resolved << Resolve(settings.childGroups(), part);
        // Restores the group stack so the next part starts again from the root.
        settings.endGroup();
    }
    return resolved.join(u'/');
}

} // namespace

RegistryKey::RegistryKey() : RegistryKey(DefaultFileName()) {}

RegistryKey::RegistryKey(const QString &FileName)
    : FSettings(std::make_unique<QSettings>(FileName, RegistryFormat::Format()))
{}

RegistryKey::~RegistryKey()
{
    CloseKey();
}

QString RegistryKey::DefaultFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Brindle/Tallyport.reg");
}

bool RegistryKey::OpenKeyReadOnly(const QString &Path)
{
    // Closing first flushes a key that was open for writing before the group is replaced.
    CloseKey();
    FGroup = PathToGroup(*FSettings, Path);
    FSettings->beginGroup(FGroup);
    // A group with neither values nor subgroups counts as a missing key.
    FOpen = !FSettings->childKeys().isEmpty() || !FSettings->childGroups().isEmpty();
    FSettings->endGroup();
    FWritable = false;
    return FOpen;
}

bool RegistryKey::OpenKey(const QString &Path, bool CanCreate)
{
    if (!OpenKeyReadOnly(Path) && !CanCreate)
        return false;
    // Creates the file's folder so that the sync in CloseKey has somewhere to write.
    QDir().mkpath(QFileInfo(FSettings->fileName()).absolutePath());
    FOpen = true;
    FWritable = true;
    return true;
}

bool RegistryKey::CloseKey()
{
    if (!FOpen)
        return true;
    FOpen = false;
    // A read-only key has nothing pending, so it reports success without syncing.
    if (!FWritable)
        return true;
    FWritable = false;
    FSettings->sync();
    return FSettings->status() == QSettings::NoError;
}

QString RegistryKey::FullName(const QString &Name) const
{
    FSettings->beginGroup(FGroup);
    const QString stored = Resolve(FSettings->childKeys(), Name);
    FSettings->endGroup();
    // An empty group (a path of only backslashes) puts values at the file's top level, with no
    // leading slash.
    return FGroup.isEmpty() ? stored : FGroup + u'/' + stored;
}

bool RegistryKey::ValueExists(const QString &Name) const
{
    return FOpen && FSettings->contains(FullName(Name));
}

RegistryDataType RegistryKey::GetDataType(const QString &Name) const
{
    if (!ValueExists(Name))
        return RegistryDataType::None;
    const QVariant v = FSettings->value(FullName(Name));
    // The custom value types are compared by meta type before the switch, since their ids are
    // registered at run time.
    if (v.metaType() == QMetaType::fromType<RegistryExpandString>())
        return RegistryDataType::ExpandString;
    if (v.metaType() == QMetaType::fromType<RegistryOtherValue>())
        return RegistryDataType::Other;
    switch (v.metaType().id()) {
    case QMetaType::UInt:
    // Int and Bool values also read as DWORD, so such values stored in the map are not lost to
    // Other.
    case QMetaType::Int:
    case QMetaType::Bool:
        return RegistryDataType::DWord;
    case QMetaType::QString:
        return RegistryDataType::String;
    case QMetaType::QByteArray:
        return RegistryDataType::Binary;
    default:
        return RegistryDataType::Other;
    }
}

std::optional<quint32> RegistryKey::ReadDWord(const QString &Name) const
{
    if (GetDataType(Name) != RegistryDataType::DWord)
        return std::nullopt;
    return FSettings->value(FullName(Name)).toUInt();
}

std::optional<QString> RegistryKey::ReadStringValue(const QString &Name) const
{
    switch (GetDataType(Name)) {
    case RegistryDataType::String:
        return FSettings->value(FullName(Name)).toString();
    case RegistryDataType::ExpandString:
        return FSettings->value(FullName(Name)).value<RegistryExpandString>().Text;
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> RegistryKey::ReadBinaryData(const QString &Name) const
{
    if (GetDataType(Name) != RegistryDataType::Binary)
        return std::nullopt;
    return FSettings->value(FullName(Name)).toByteArray();
}

// The DWORD is cast to int, so dword:ffffffff reads as -1.
int RegistryKey::ReadInteger(const QString &Name, int Default) const
{
    const auto v = ReadDWord(Name);
    return v ? static_cast<int>(*v) : Default;
}

bool RegistryKey::ReadBool(const QString &Name, bool Default) const
{
    const auto v = ReadDWord(Name);
    return v ? *v != 0 : Default;
}

QString RegistryKey::ReadString(const QString &Name, const QString &Default) const
{
    return ReadStringValue(Name).value_or(Default);
}

void RegistryKey::WriteInteger(const QString &Name, int Value)
{
    // Stored as quint32 so it is written back as a dword; -1 is stored as 0xFFFFFFFF. Without
    // OpenKey every write is silently dropped.
    if (FWritable)
        FSettings->setValue(FullName(Name), QVariant::fromValue(static_cast<quint32>(Value)));
}

void RegistryKey::WriteBool(const QString &Name, bool Value)
{
    WriteInteger(Name, Value ? 1 : 0);
}

void RegistryKey::WriteString(const QString &Name, const QString &Value)
{
    if (FWritable)
        FSettings->setValue(FullName(Name), Value);
}

void RegistryKey::WriteExpandString(const QString &Name, const QString &Value)
{
    if (FWritable)
        FSettings->setValue(FullName(Name), QVariant::fromValue(RegistryExpandString{Value}));
}

void RegistryKey::WriteBinaryData(const QString &Name, const QByteArray &Value)
{
    if (FWritable)
        FSettings->setValue(FullName(Name), Value);
}

void RegistryKey::DeleteValue(const QString &Name)
{
    // QSettings::remove also drops anything stored below that name.
    if (FWritable)
        FSettings->remove(FullName(Name));
}
