#pragma once

#include <QByteArray>
#include <QString>

// The system's 8-bit code page: ISO-8859-1, one byte per character. A character it cannot hold
// becomes one "?", a pair of UTF-16 surrogates included.
QByteArray ToSystemCodePage(const QString &Text);
QString FromSystemCodePage(const QByteArray &Bytes);
