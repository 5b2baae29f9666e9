#pragma once

#include <QChar>

// True for 0-9, A-F and a-f; every other 16-bit code, letters beyond basic Latin included, is not
// a hexadecimal digit.
constexpr bool IsHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}
inline bool IsHexDigit(QChar c)
{
    return IsHexDigit(c.unicode());
}
