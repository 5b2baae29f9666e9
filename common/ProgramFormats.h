#pragma once

#include <QDateTime>
#include <QString>

// The program-wide date and time formats: day.month.year without leading zeros and 24-hour time
// with dots, for example "7.3.2024 09.05.03". Every date and time the program prints uses them.
namespace ProgramFormats {

inline constexpr const char *ShortDateFormat = "d.M.yyyy";
inline constexpr const char *LongTimeFormat = "hh.mm.ss";

QString FormatDate(const QDate &Date);
QString FormatTime(const QTime &Time);
// Date, one space, time.
QString FormatDateTime(const QDateTime &Moment);

} // namespace ProgramFormats
