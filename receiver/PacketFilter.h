#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

class PacketListModel;

// Which rows of the packet list the view shows. A row passes when it meets every criterion
// that is set:
// - Sender: part of the sender column ("10.77.0.2:40001") or of the MAC address, in any letter
//   case; "-" between MAC bytes reads as ":".
// - Contains: the data part holds the text's bytes (ASCII letters in any case) or, when the text
//   reads as hex bytes ("01 0A FF": pairs of hex digits separated by spaces), those bytes in a row.
// - Bad checksum only: the row's checksum verdict is false.
//
// Matching reads the list's compact records, never the texts the view shows: a sender or MAC is
// decided once per distinct value, so a million rows filter in tens of milliseconds.
class PacketFilter
{
public:
    struct Criteria
    {
        QString Sender;
        QString Contains;
        bool BadChecksumOnly = false;
    };

    PacketFilter() = default;
    explicit PacketFilter(const Criteria &Set);

    const Criteria &Set() const { return FSet; }
    bool IsEmpty() const;

    // Appends to Out the stored rows in [From, To) of List that pass.
    void Select(const PacketListModel &List, int From, int To, std::vector<int> &Out);
    bool Passes(const PacketListModel &List, int Row);

    // The bytes a contains text stands for when it reads as hex bytes.
    static std::optional<QByteArray> HexBytes(const QString &Text);

private:
    bool SenderPasses(const PacketListModel &List, quint32 SenderId, quint16 Port, quint32 MacId);
    bool ContentPasses(const char *Data, qsizetype Length) const;

    Criteria FSet;
    QString FSender;                // normalised
    QByteArray FFoldedText;         // the contains text, ASCII lower case
    std::optional<QByteArray> FHex; // the contains text as bytes
    // Decisions per distinct value, made on first use: -1 unknown, 0 no, 1 yes.
    std::vector<signed char> FAddressHas; // the address alone holds the sender text
    std::vector<signed char> FMacHas;
    std::unordered_map<quint64, bool>
        FSenderPortHas; // address:port, where the address alone did not
};
