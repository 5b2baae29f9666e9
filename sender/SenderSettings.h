#pragma once

#include "common/StoredBounds.h"

#include <QString>

class RegistryKey;

// The packet sender's settings in "SOFTWARE\Brindle\Tallyport\Sender".
struct SenderSettings
{
    static constexpr const char *KeyPath = "SOFTWARE\\Brindle\\Tallyport\\Sender";
    static constexpr const char *DataPrompt = "Enter data to be sent...";

    QString PortText = QStringLiteral("58000");
    QString LastAddr;
    QString PeriodText = QStringLiteral("1000");
    QString Command = QString::fromLatin1(DataPrompt);
    bool AppendCRC = false;
    StoredBounds Bounds;

    static SenderSettings Load(RegistryKey &Registry);
    // Writes Port, LastAddr, Period, Command, AppendCRC, Top, Left, Height, Width in this order;
    // a value that cannot be written (a port or period text that is no number) ends the writing.
    void Save(RegistryKey &Registry) const;
};
