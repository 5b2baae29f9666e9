#pragma once

#include "modbus/MonitorTable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The monitor settings format of ".sto" files and of the monitor's history: UTF-8 text, the
// header line, the number of table rows counting the title row, then one line per data row with
// "Name", "Start", "Data Type", "Registry" and "Access", each followed by ";". Written with the
// byte order mark and CR LF after every line; read with or without the mark and with any line
// end. Values, check boxes and the connection settings are not kept.
namespace MonitorSettingsFile {

inline constexpr const char *Header = "[BRMODBUSMONITOR_SETTINGS]";
inline constexpr const char *HistoryFileName = "MODBUSMonior.hst";
// A row-count line beyond this many data rows, or a file beyond this many bytes, is taken for a
// damaged file, not a table.
inline constexpr int MaxRows = 10000;
inline constexpr qsizetype MaxFileBytes = 4 << 20;

QByteArray Write(const QList<MonitorRow> &Rows);

enum class Outcome
{
    Loaded,      // Rows is the file's table
    NotSettings, // fewer than 2 lines, or no header: Rows is the first row as it was
    Malformed,   // no number of rows, or too large: Rows is the first row as it was
};

struct Loaded
{
    Outcome Result;
    QList<MonitorRow> Rows;
};

// The table a file's Content makes of the table Current. The first row keeps the texts of
// Current's first row where the file gives it no field; every other row starts empty, and no row
// is checked. Lines beyond the stated number of rows are not taken.
Loaded Read(const QByteArray &Content, const QList<MonitorRow> &Current);

// A data line's fields: split at ";", a field that begins with a double quote read up to its
// closing quote (a doubled quote stands for one), a ";" at the end making a last, empty field.
QStringList SplitFields(const QString &Line);

// Writes Rows to FileName atomically; false with the reason in *Error when it could not.
bool Save(const QString &FileName, const QList<MonitorRow> &Rows, QString *Error = nullptr);

// The history file: "BR/Tallyport/MODBUSMonior.hst" in the per-user data folder, or the file
// in that data folder itself when the subfolder cannot be made.
QString HistoryPath();

} // namespace MonitorSettingsFile
