#pragma once

#include <QString>

// The folders the program keeps its files in. Every one of them can be redirected for tests:
// the XDG variables for the per-user folders, VELOX_COMMON_DATA_DIR for the machine-wide one.
class Folders
{
public:
    // Per-user application data ($XDG_DATA_HOME, ~/.local/share by default). Empty when the
    // system cannot name it.
    static QString UserAppData();

    // Machine-wide data shared by all users of this machine: $VELOX_COMMON_DATA_DIR, or /var/lib.
    // When that folder cannot be written, the per-user application data folder stands in.
    static QString CommonAppData();

    static QString Documents();
    static QString Temp();

    // The per-user history file FileName in "BR/Tallyport" under the application data folder;
    // when that folder cannot be created, FileName lies in the application data folder itself.
    static QString UserHistoryFile(const QString &FileName);

    static constexpr const char *CommonDataVariable = "VELOX_COMMON_DATA_DIR";
};
