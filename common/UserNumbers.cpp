/*
 * Reads integers that the user typed or a spin box showed. It strips direction marks and spaces,
 * then tries the field's locale, then the C locale.
 */
#include "common/UserNumbers.h"

namespace UserNumbers {

QString Plain(const QString &Text)
{
    QString t = Text;
    t.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        // These are the Arabic letter mark, the left-to-right and right-to-left marks, and the
        // directional embeddings, overrides and isolates.
        return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
               (u >= 0x2066 && u <= 0x2069);
    });
    return t.trimmed();
}

std::optional<qlonglong> ToInteger(const QString &Text, const QLocale &Locale)
{
    const QString t = Plain(Text);
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    qlonglong v = Locale.toLongLong(t, &ok);
    if (ok)
        return v;
    v = QLocale::c().toLongLong(t, &ok);
    if (ok)
        return v;
    return std::nullopt;
}

std::optional<QString> ToAsciiInteger(const QString &Text, const QLocale &Locale)
{
    const std::optional<qlonglong> v = ToInteger(Text, Locale);
    if (!v)
        return std::nullopt;
    return QString::number(*v);
}

} // namespace UserNumbers
