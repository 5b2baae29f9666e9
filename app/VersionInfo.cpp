/*
 * Builds the main window's version line from the compiled-in four-part version and the effective
 * user id, which counts as elevated only when it is 0.
 */
#include "app/VersionInfo.h"

#include <unistd.h>

std::array<int, 4> VersionInfo::FileVersion()
{
    return {VELOX_VERSION_MAJOR, VELOX_VERSION_MINOR, VELOX_VERSION_PATCH, VELOX_VERSION_BUILD};
}

bool VersionInfo::IsElevated()
{
    return ::geteuid() == 0;
}

QString VersionInfo::VersionLine(const QString &ExecutableName, bool HasVersion, bool Elevated)
{
    QString text;
    if (HasVersion) {
        const auto v = FileVersion();
        text = QString::asprintf("Process: %s [Build: ", ExecutableName.toUtf8().constData()) +
               QString::asprintf("%d.%d.%d.%d", v[0], v[1], v[2], v[3]) + QStringLiteral("]");
    }
    const QString rights = Elevated ? QStringLiteral("Elevated process with administrator rights")
                                    : QStringLiteral("Standard process with basic user rights");
    // Without a version part only the rights text remains, e.g. HasVersion false gives just
    // "Standard process with basic user rights".
    return text.isEmpty() ? rights : text + QStringLiteral(". ") + rights;
}
