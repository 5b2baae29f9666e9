#pragma once

#include <QByteArray>
#include <QString>

// The packet sender's data text: plain characters and escape sequences to bytes.
//
//   \n or \N   0D 0A          \r or \R   0D          \t or \T   09
//   \xH, \xHH  one byte of that value (two digits when two follow)
//   \x         followed by no hex digit: nothing
//   \c         any other character c as itself (\\ gives one backslash, \0 the digit 0)
//   \ at the end: nothing
//
// Plain characters become their byte in the system's 8-bit code page (ISO-8859-1); a character it
// cannot hold becomes "?".
QByteArray ParsePacketText(const QString &Text);
