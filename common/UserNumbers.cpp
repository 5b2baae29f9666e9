#include "common/UserNumbers.h"

namespace UserNumbers {

std::optional<qlonglong> ToInteger(const QString &Text, const QLocale &Locale)
{
    const QString t = Text.trimmed();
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
