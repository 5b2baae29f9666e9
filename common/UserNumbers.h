#pragma once

#include <QLocale>
#include <QString>

#include <optional>

// Numbers as the user sees and types them. A spin box shows its value in the locale of the
// desktop: Arabic-Indic digits under ar_EG, a group separator under de_DE ("58.000"). Reading
// such a text back with QString::toInt fails, so fields are read here: in the field's locale
// first, then as plain ASCII digits (what a user pastes from elsewhere). Surrounding spaces are
// ignored. A text that is no number under either reading gives nothing, and the caller applies
// its own rule for a field that holds no number.
namespace UserNumbers {

// The text without surrounding spaces and without the invisible direction marks that some
// locales put into the numbers they write (ar_EG writes a negative number with U+061C before its
// sign), which the locale's own parser then refuses.
QString Plain(const QString &Text);

std::optional<qlonglong> ToInteger(const QString &Text, const QLocale &Locale);

// The digits of an integer in plain ASCII, whatever the locale showed: what settings store.
std::optional<QString> ToAsciiInteger(const QString &Text, const QLocale &Locale);

} // namespace UserNumbers
