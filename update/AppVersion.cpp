#include "update/AppVersion.h"

#include <QStringList>
#include <algorithm>

std::optional<AppVersion> AppVersion::Parse(const QString &Text)
{
    const QStringList parts = Text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    AppVersion v;
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        // Plain ASCII digits only: no sign, no spaces, no other scripts' digits.
        if (p.isEmpty() || p.size() > 5 ||
            !std::all_of(p.begin(), p.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        const int n = p.toInt();
        if (n > 65535)
            return std::nullopt;
        v.Parts[i] = n;
    }
    return v;
}

AppVersion AppVersion::Running()
{
    return AppVersion{
        {VELOX_VERSION_MAJOR, VELOX_VERSION_MINOR, VELOX_VERSION_PATCH, VELOX_VERSION_BUILD}};
}

QString AppVersion::ToString() const
{
    return QString::asprintf("%d.%d.%d.%d", Parts[0], Parts[1], Parts[2], Parts[3]);
}
