#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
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
// Matching reads the list's compact records, never the texts the view shows: a sender, a MAC or
// a port is decided once per distinct value, and the contents are searched with a skip table
// built once, so a million rows filter in tens of milliseconds.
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
    // Forgets what was decided per sender address and MAC: an emptied list numbers them afresh,
    // so the old numbers stand for other values.
    void ForgetSenders();

    // The bytes a contains text stands for when it reads as hex bytes.
    static std::optional<QByteArray> HexBytes(const QString &Text);

    // Finds a byte string, ASCII letters in any case when FoldCase. Candidates are found with
    // memchr for one byte of the string (the least common-looking one: not a zero, space, dot,
    // 0xFF or digit where the string has another), so a million short payloads cost about one
    // memchr each.
    class Search
    {
    public:
        Search() = default;
        Search(const QByteArray &Pattern, bool FoldCase);
        bool IsEmpty() const { return FPattern.isEmpty(); }
        bool In(const char *Data, qsizetype Length) const;

    private:
        QByteArray FPattern; // folded
        std::array<unsigned char, 256> FFold{};
        qsizetype FAnchor = 0;         // the byte memchr looks for
        unsigned char FAnchorLow = 0;  // its folded value
        unsigned char FAnchorHigh = 0; // its other case, or the same
    };

private:
    bool SenderPasses(const PacketListModel &List, quint32 SenderId, quint16 Port, quint32 MacId);
    bool PortPasses(const PacketListModel &List, quint32 SenderId, quint16 Port);

    Criteria FSet;
    QString FSender; // normalised
    Search FText;    // the contains text, letters in any case
    Search FHex;     // the contains text read as hex bytes, when it reads so
    // Decisions per distinct value, made on first use: -1 unknown, 0 no, 1 yes.
    std::vector<signed char> FAddressHas; // the address alone holds the sender text
    std::vector<signed char> FMacHas;
    // How a sender text can reach into the port of "address:port".
    enum class PortReach
    {
        Never,      // two colons or more (a MAC), or a character no port text holds
        InPort,     // digits only: anywhere in the port's digits
        AcrossColon // "end of the address:start of the port"
    };
    PortReach FPortReach = PortReach::Never;
    QString FBeforeColon, FAfterColon;
    std::vector<signed char> FAddressEndsRight; // per address: ends with FBeforeColon
    std::vector<signed char> FPortHas;          // per port number
};
