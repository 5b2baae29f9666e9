#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSettings>
#include <QString>

// The settings file keeps the registry's value types apart, in Wine's registry text syntax:
//
//   WINE REGISTRY Version 2
//
//   [SOFTWARE\\Brindle\\Tallyport\\Receiver] 1765584000
//   "Port"=dword:0000e290
//   "CSVDelim"=";"
//   "Path"=str(2):"%HOME%\\data"
//   "Bounds"=hex:10,00,00,00
//
// In the QSettings map a DWORD is a quint32, a string a QString, a binary value a QByteArray, an
// expandable string a RegistryExpandString; any other form is kept, unread, as its literal text.

struct RegistryExpandString
{
    QString Text;
    bool operator==(const RegistryExpandString &) const = default;
};

struct RegistryOtherValue
{
    QString Literal; // everything after the "=", written back as it was
    bool operator==(const RegistryOtherValue &) const = default;
};

Q_DECLARE_METATYPE(RegistryExpandString)
Q_DECLARE_METATYPE(RegistryOtherValue)

class RegistryFormat
{
public:
    // The QSettings format, registered on first use.
    static QSettings::Format Format();

    // Parsing and writing, reachable without QSettings. Parsing never fails: lines it cannot read
    // are skipped, so a damaged file reads as missing values.
    static QSettings::SettingsMap Parse(const QByteArray &Text);
    static QByteArray Write(const QSettings::SettingsMap &Map);
};
