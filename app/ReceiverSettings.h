#pragma once

#include "common/StoredBounds.h"

#include <QString>

class RegistryKey;

// The main window's settings in "SOFTWARE\Brindle\Tallyport\Receiver", with the defaults for a
// missing key and for missing values.
struct ReceiverSettings
{
    static constexpr const char *KeyPath = "SOFTWARE\\Brindle\\Tallyport\\Receiver";

    QString PortText = QStringLiteral("58000"); // the port field's text
    bool RawData = true;                        // "Data as String"
    bool CheckCRC = false;                      // unchecked unless the key says otherwise
    QString CSVDelim;                           // empty unless the key says otherwise
    bool AppUpdateEnable = false;
    StoredBounds Bounds; // the window's restored rectangle
    // Whether the traffic statistics panel is open.
    bool StatisticsOpen = false;

    // Reads the key; a missing key leaves the defaults above.
    static ReceiverSettings Load(RegistryKey &Registry);
    // Writes in the fixed order Port, RawData, CheckCRC, CSVDelim, AppUpdateEnable, Top, Left,
    // Height, Width, StatisticsPanel. A port text that is no number ends the writing there,
    // silently.
    void Save(RegistryKey &Registry) const;
};
