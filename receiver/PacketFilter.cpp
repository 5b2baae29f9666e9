#include "receiver/PacketFilter.h"

#include "common/IsHexDigit.h"
#include "receiver/PacketListModel.h"

#include <array>
#include <cstring>

namespace {

unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

const std::array<unsigned char, 256> &FoldTable()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[static_cast<size_t>(i)] = FoldAscii(static_cast<unsigned char>(i));
        return t;
    }();
    return table;
}

// Whether Data holds Folded (already lower case) with ASCII letters in any case. Candidates are
// found with memchr for both cases of the first byte, so plain text runs at memchr's speed.
bool ContainsFolded(const char *Data, qsizetype Length, const QByteArray &Folded)
{
    const qsizetype m = Folded.size();
    if (m == 0)
        return true;
    if (m > Length)
        return false;
    const auto &fold = FoldTable();
    const auto *d = reinterpret_cast<const unsigned char *>(Data);
    const auto *p = reinterpret_cast<const unsigned char *>(Folded.constData());
    const unsigned char lower = p[0];
    const unsigned char upper =
        lower >= 'a' && lower <= 'z' ? static_cast<unsigned char>(lower - ('a' - 'A')) : lower;
    const unsigned char *const end = d + (Length - m + 1); // one past the last possible start
    const auto find = [end](const unsigned char *From, unsigned char C) {
        if (From >= end)
            return end;
        const void *f = std::memchr(From, C, static_cast<size_t>(end - From));
        return f ? static_cast<const unsigned char *>(f) : end;
    };
    const unsigned char *nextLower = find(d, lower);
    const unsigned char *nextUpper = upper != lower ? find(d, upper) : end;
    for (;;) {
        const unsigned char *at = std::min(nextLower, nextUpper);
        if (at == end)
            return false;
        qsizetype i = 1;
        while (i < m && fold[at[i]] == p[i])
            ++i;
        if (i == m)
            return true;
        if (nextLower == at)
            nextLower = find(at + 1, lower);
        if (nextUpper == at)
            nextUpper = find(at + 1, upper);
    }
}

} // namespace

PacketFilter::PacketFilter(const Criteria &Set) : FSet(Set)
{
    FSender = Set.Sender.trimmed();
    FSender.replace(u'-', u':');
    if (!Set.Contains.isEmpty()) {
        QByteArray text = Set.Contains.toUtf8();
        for (char &c : text)
            c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
        FFoldedText = text;
        FHex = HexBytes(Set.Contains);
    }
}

bool PacketFilter::IsEmpty() const
{
    return FSender.isEmpty() && FSet.Contains.isEmpty() && !FSet.BadChecksumOnly;
}

std::optional<QByteArray> PacketFilter::HexBytes(const QString &Text)
{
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

bool PacketFilter::SenderPasses(const PacketListModel &List, quint32 SenderId, quint16 Port,
                                quint32 MacId)
{
    if (FAddressHas.size() <= SenderId)
        FAddressHas.resize(static_cast<size_t>(List.SenderTable().size()), -1);
    signed char &address = FAddressHas[SenderId];
    if (address < 0)
        address = List.SenderTable()[SenderId].contains(FSender, Qt::CaseInsensitive) ? 1 : 0;
    if (address == 1)
        return true;

    if (FMacHas.size() <= MacId)
        FMacHas.resize(static_cast<size_t>(List.MacTable().size()), -1);
    signed char &mac = FMacHas[MacId];
    if (mac < 0)
        mac = MacId != 0 && List.MacTable()[MacId].contains(FSender, Qt::CaseInsensitive) ? 1 : 0;
    if (mac == 1)
        return true;

    // The text may reach into the port: decided once per address and port.
    const quint64 key = (quint64{SenderId} << 16) | Port;
    const auto it = FSenderPortHas.find(key);
    if (it != FSenderPortHas.end())
        return it->second;
    const QString shown = List.SenderTable()[SenderId] + u':' + QString::number(Port);
    const bool has = shown.contains(FSender, Qt::CaseInsensitive);
    FSenderPortHas.emplace(key, has);
    return has;
}

bool PacketFilter::ContentPasses(const char *Data, qsizetype Length) const
{
    if (FHex && !FHex->isEmpty() && Length >= FHex->size() &&
        ::memmem(Data, static_cast<size_t>(Length), FHex->constData(),
                 static_cast<size_t>(FHex->size())) != nullptr)
        return true;
    return Data != nullptr ? ContainsFolded(Data, Length, FFoldedText) : FFoldedText.isEmpty();
}

bool PacketFilter::Passes(const PacketListModel &List, int Row)
{
    const PacketListModel::RowFacts f = List.Facts(Row);
    if (FSet.BadChecksumOnly && f.CrcOk)
        return false;
    if (!FSender.isEmpty() && !SenderPasses(List, f.SenderId, f.Port, f.MacId))
        return false;
    if (!FSet.Contains.isEmpty() && !ContentPasses(f.Datagram, f.DataLength))
        return false;
    return true;
}

void PacketFilter::Select(const PacketListModel &List, int From, int To, std::vector<int> &Out)
{
    for (int row = From; row < To; ++row) {
        if (Passes(List, row))
            Out.push_back(row);
    }
}
