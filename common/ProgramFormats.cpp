/*
 * Formats dates and times with the program-wide patterns; a full moment joins the two with one
 * space.
 */
#include "common/ProgramFormats.h"

namespace ProgramFormats {

QString FormatDate(const QDate &Date)
{
    return Date.toString(QLatin1String(ShortDateFormat));
}

QString FormatTime(const QTime &Time)
{
    return Time.toString(QLatin1String(LongTimeFormat));
}

QString FormatDateTime(const QDateTime &Moment)
{
    return FormatDate(Moment.date()) + u' ' + FormatTime(Moment.time());
}

} // namespace ProgramFormats
