/*
 * Decides which stored rows of the packet list pass the filter criteria: a bad-checksum flag,
 * sender text matched against the address, the MAC address or the port, and content text searched
 * as case-folded UTF-8 bytes or as hex bytes. Sender, MAC and port decisions are cached in tables
 * indexed by sender id, MAC id and port number, where -1 means not yet decided, so each distinct
 * value is tested once. Search finds a pattern by scanning for its rarest byte with memchr and
 * comparing around it. Select appends passing rows; ForgetSenders drops the cached decisions keyed
 * by sender and MAC ids.
 */
#include "receiver/PacketFilter.h"

#include "common/IsHexDigit.h"
#include "receiver/PacketListModel.h"

#include <algorithm>
#include <cstring>

namespace {

// Only ASCII letters fold; bytes from 0x80 up stay as they are, so non-ASCII text matches with its
// case.
unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool AllDigits(const QString &Text)
{
    return std::all_of(Text.cbegin(), Text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Decides once per distinct value; Table grows to Size on demand.
template <typename Decide>
bool Decided(std::vector<signed char> &Table, size_t Index, size_t Size, Decide &&Make)
{
    // Growing straight to Size avoids growing one entry at a time; an Index beyond Size still
    // fits.
    if (Table.size() <= Index)
        Table.resize(std::max(Size, Index + 1), -1);
    signed char &d = Table[Index];
    if (d < 0)
        d = Make() ? 1 : 0;
    return d == 1;
}

} // namespace

PacketFilter::Search::Search(const QByteArray &Pattern, bool FoldCase)
{
    // With FoldCase false the table maps each byte to itself, so hex patterns compare exactly.
    for (int i = 0; i < 256; ++i)
        FFold[static_cast<size_t>(i)] =
            FoldCase ? FoldAscii(static_cast<unsigned char>(i)) : static_cast<unsigned char>(i);
    FPattern = Pattern;
    for (char &c : FPattern)
        c = static_cast<char>(FFold[static_cast<unsigned char>(c)]);
    // Payloads are full of fill bytes, spaces and digits: a rarer byte gives fewer candidates.
    const auto commonness = [](unsigned char c) {
        if (c == 0x00 || c == 0x20 || c == 0x2E || c == 0xFF)
            return 3;
        if ((c >= '0' && c <= '9') || c == 0x01)
            return 2;
        return 1;
    };
    // Starting above every score makes the first byte the anchor at minimum. For "0.5a" the scores
    // are 2, 3, 2, 1, so index 3 becomes the anchor.
    int best = 4;
    for (qsizetype i = 0; i < FPattern.size(); ++i) {
        const int score = commonness(static_cast<unsigned char>(FPattern[i]));
        if (score < best) {
            best = score;
            FAnchor = i;
        }
    }
    if (!FPattern.isEmpty()) {
        FAnchorLow = static_cast<unsigned char>(FPattern[FAnchor]);
        // The upper-case form of a folded letter anchor is searched too, because the data is not
        // folded.
        FAnchorHigh = FoldCase && FAnchorLow >= 'a' && FAnchorLow <= 'z'
                          ? static_cast<unsigned char>(FAnchorLow - ('a' - 'A'))
                          : FAnchorLow;
    }
}

bool PacketFilter::Search::In(const char *Data, qsizetype Length) const
{
    const qsizetype m = FPattern.size();
    if (m == 0)
        return true;
    if (Data == nullptr || Length < m)
        return false;
    const auto *d = reinterpret_cast<const unsigned char *>(Data);
    const auto *p = reinterpret_cast<const unsigned char *>(FPattern.constData());
    // Where the anchor byte may lie: the string around it must fit into the data.
    const unsigned char *const first = d + FAnchor;
    // With Length 10, m 4 and FAnchor 3 the anchor may lie at offsets 3 through 9, so the string
    // starts at 0 through 6 and ends within the data.
    const unsigned char *const end = d + (Length - m + FAnchor + 1);
    const auto find = [end](const unsigned char *From, unsigned char C) {
        if (From >= end)
            return end;
        const void *f = std::memchr(From, C, static_cast<size_t>(end - From));
        return f ? static_cast<const unsigned char *>(f) : end;
    };
    const unsigned char *low = find(first, FAnchorLow);
    // With no upper-case form, high stays at end and min always picks low.
    const unsigned char *high = FAnchorHigh != FAnchorLow ? find(first, FAnchorHigh) : end;
    for (;;) {
        const unsigned char *at = std::min(low, high);
        if (at == end)
            return false;
        const unsigned char *start = at - FAnchor;
        qsizetype i = 0;
        // The data byte is folded before comparing; the anchor is compared again here as well.
        while (i < m && FFold[start[i]] == p[i])
            ++i;
        if (i == m)
            return true;
        // Only the pointer whose hit just failed moves on, so the two scans still yield hits in
        // data order.
        if (low == at)
            low = find(at + 1, FAnchorLow);
        if (high == at)
            high = find(at + 1, FAnchorHigh);
    }
}

PacketFilter::PacketFilter(const Criteria &Set) : FSet(Set)
{
    FSender = Set.Sender.trimmed();
    // Dashes compare as colons, so both spellings of a MAC address find the same entries.
    FSender.replace(u'-', u':');
    const qsizetype colons = FSender.count(u':');
    // All digits may match within a port number; exactly one colon with digits after it means an
    // address tail and a port head, as "0.5:80" matches an address ending in "0.5" with port 8080.
    if (colons == 0 && AllDigits(FSender)) {
        FPortReach = PortReach::InPort;
    } else if (colons == 1) {
        const qsizetype colon = FSender.indexOf(u':');
        FBeforeColon = FSender.left(colon);
        FAfterColon = FSender.mid(colon + 1);
        if (AllDigits(FAfterColon))
            FPortReach = PortReach::AcrossColon;
    }
    if (!Set.Contains.isEmpty()) {
        // The text is searched case-insensitively; if it also reads as hex groups it is searched
        // as those bytes.
        FText = Search(Set.Contains.toUtf8(), true);
        if (const std::optional<QByteArray> hex = HexBytes(Set.Contains))
            FHex = Search(*hex, false);
    }
}

bool PacketFilter::IsEmpty() const
{
    return FSender.isEmpty() && FSet.Contains.isEmpty() && !FSet.BadChecksumOnly;
}

std::optional<QByteArray> PacketFilter::HexBytes(const QString &Text)
{
    // "0a  FF" gives the bytes 0x0A and 0xFF; a group such as "0aff" or "a" makes the text no hex.
    const QStringList groups = Text.simplified().split(u' ', Qt::SkipEmptyParts);
    if (groups.isEmpty())
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(groups.size());
    for (const QString &g : groups) {
        if (g.size() != 2 || !IsHexDigit(g[0]) || !IsHexDigit(g[1]))
            return std::nullopt;
        bytes.append(static_cast<char>(g.toUInt(nullptr, 16)));
    }
    return bytes;
}

bool PacketFilter::PortPasses(const PacketListModel &List, quint32 SenderId, quint16 Port)
{
    switch (FPortReach) {
    case PortReach::Never:
        return false;
    case PortReach::InPort:
        // A table of 65536 covers every port, so for "80" port 8080 is tested once and then looked
        // up.
        return Decided(FPortHas, Port, 65536,
                       [&] { return QString::number(Port).contains(FSender); });
    case PortReach::AcrossColon: {
        const bool addressEnds =
            Decided(FAddressEndsRight, SenderId, static_cast<size_t>(List.SenderTable().size()),
                    [&] { return List.SenderTable()[SenderId].endsWith(FBeforeColon); });
        return addressEnds && Decided(FPortHas, Port, 65536, [&] {
                   return QString::number(Port).startsWith(FAfterColon);
               });
    }
    }
    return false;
}

bool PacketFilter::SenderPasses(const PacketListModel &List, quint32 SenderId, quint16 Port,
                                quint32 MacId)
{
    const QStringList &senders = List.SenderTable();
    // The address is tried first, then the MAC, then the port; MacId 0 skips the MAC test.
    if (Decided(FAddressHas, SenderId, static_cast<size_t>(senders.size()),
                [&] { return senders[SenderId].contains(FSender, Qt::CaseInsensitive); }))
        return true;
    const QStringList &macs = List.MacTable();
    if (MacId != 0 && Decided(FMacHas, MacId, static_cast<size_t>(macs.size()),
                              [&] { return macs[MacId].contains(FSender, Qt::CaseInsensitive); }))
        return true;
    return PortPasses(List, SenderId, Port);
}

bool PacketFilter::Passes(const PacketListModel &List, int Row)
{
    const PacketListModel::RowFacts f = List.Facts(Row);
    // The cheap checksum test runs first, then the cached sender tests, and the byte search last.
    if (FSet.BadChecksumOnly && f.CrcOk)
        return false;
    if (!FSender.isEmpty() && !SenderPasses(List, f.SenderId, f.Port, f.MacId))
        return false;
    if (!FSet.Contains.isEmpty()) {
        // Either search is enough: the hex bytes when the text parses as hex, otherwise the folded
        // text.
        const bool bytes = !FHex.IsEmpty() && FHex.In(f.Datagram, f.DataLength);
        if (!bytes && !FText.In(f.Datagram, f.DataLength))
            return false;
    }
    return true;
}

void PacketFilter::ForgetSenders()
{
    // Port decisions are made per port number, which keeps its meaning.
    std::vector<signed char>().swap(FAddressHas);
    std::vector<signed char>().swap(FMacHas);
    std::vector<signed char>().swap(FAddressEndsRight);
}

void PacketFilter::Select(const PacketListModel &List, int From, int To, std::vector<int> &Out)
{
    // Covers From up to but not including To, appending in row order without clearing Out.
    for (int row = From; row < To; ++row) {
        if (Passes(List, row))
            Out.push_back(row);
    }
}
