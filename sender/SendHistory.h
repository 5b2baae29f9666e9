#pragma once

#include <QString>
#include <QStringList>

// The packet sender's data history: the data texts as typed, most recent first, at most 30.
// Its file holds one entry per line in the system's 8-bit code page, every line ended by CR LF.
class TSendHistory
{
public:
    static constexpr int MaxEntries = 30;

    // Puts Text first, unless it is already there in any letter case (then nothing moves).
    // Returns true when the list changed.
    static bool Add(QStringList &Entries, const QString &Text);

    // The first 30 entries of the file; nothing when it is missing or unreadable.
    static QStringList Load(const QString &FileName);
    // Replaces the file atomically where its folder allows it, otherwise rewrites it in place;
    // false when it could not be written (after an atomic attempt the old file stays).
    static bool Save(const QString &FileName, const QStringList &Entries);
};
