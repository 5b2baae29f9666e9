#pragma once

#include <QString>
#include <array>

// The program's four-part file version (compiled in) and the version and rights line of the
// main window.
class VersionInfo
{
public:
    static std::array<int, 4> FileVersion();

    // The process counts as elevated when it runs with the effective user id 0.
    static bool IsElevated();

    // "Process: velox-communicator [Build: 1.0.0.1]. Standard process with basic user rights"
    static QString VersionLine(const QString &ExecutableName, bool HasVersion, bool Elevated);
};
