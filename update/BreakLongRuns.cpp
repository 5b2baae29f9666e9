#include "update/BreakLongRuns.h"

#include <algorithm>

QString BreakLongRuns(const QString &Text, int Width)
{
    const qsizetype length = Text.size();
    if (length == 0)
        return Text;
    const qsizetype look = std::max(Width, 0) + 1; // characters looked at per step
    QString result;
    result.reserve(length + 2 * (length / look + 1));
    qsizetype start = 0;
    while (start < length) {
        qsizetype end = std::min(start + look, length); // one past the last character looked at
        // A character outside the basic plane stays whole on one line.
        if (end < length && Text.at(end - 1).isHighSurrogate() && Text.at(end).isLowSurrogate())
            ++end;
        qsizetype separator = -1;
        for (qsizetype i = start; i < end && separator < 0; ++i) {
            if (Text.at(i) == u' ' || Text.at(i) == u'\n')
                separator = i;
        }
        if (separator >= 0) {
            result += QStringView(Text).mid(start, separator - start + 1);
            start = separator + 1;
        } else {
            result += QStringView(Text).mid(start, end - start);
            result += QStringLiteral("\r\n");
            start = end;
        }
    }
    return result;
}
