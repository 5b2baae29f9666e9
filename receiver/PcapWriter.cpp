/*
 * Writes rows of the packet list as a pcapng capture: a section header and one Ethernet interface
 * description, then one enhanced packet block per row. Each block carries an Ethernet II, IPv4 and
 * UDP frame built around the stored datagram, with both checksums computed. RowFrames converts the
 * sender and MAC tables once, then turns each row's Facts into a Frame. Content sizes the whole
 * capture, then fills one buffer in memory; Write streams the same blocks in pieces of about 1
 * MiB; Save runs Write through WriteFileAtomically. Rows selects stored rows and skips
 * out-of-range ones; when it is null, every stored row is written.
 */
#include "receiver/PcapWriter.h"

#include "platform/AtomicFile.h"
#include "platform/Ipv4.h"
#include "receiver/PacketListModel.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr quint32 SectionHeaderBlock = 0x0A0D0D0A;
constexpr quint32 InterfaceDescriptionBlock = 1;
constexpr quint32 EnhancedPacketBlock = 6;
constexpr quint16 LinkTypeEthernet = 1;
constexpr quint32 SnapLength = 262144;
// 42 header bytes in front of every payload.
constexpr qsizetype HeadersLength = 14 + 20 + 8; // Ethernet, IPv4, UDP
// Seven 32-bit fields (type, total length, interface, two timestamp halves, captured and original
// length) plus the trailing length: 8 * 4 = 32.
constexpr qsizetype BlockOverhead = 32;          // an enhanced packet block without its data

// Appends little-endian numbers, the byte order the section header declares.
void Put32(char *&p, quint32 v)
{
    qToLittleEndian(v, p);
    p += 4;
}
// The frame's own header fields are big-endian, unlike the block fields that Put32 writes.
void Put16Be(char *&p, quint16 v)
{
    qToBigEndian(v, p);
    p += 2;
}
void PutBytes(char *&p, const void *Data, qsizetype Length)
{
    // The copy is skipped for an empty payload, so a null Data is never handed to memcpy.
    if (Length > 0)
        std::memcpy(p, Data, static_cast<size_t>(Length));
    p += Length;
}

// The one's complement sum of the internet checksum, not yet folded.
quint64 Sum(const unsigned char *Data, qsizetype Length, quint64 Acc = 0)
{
    qsizetype i = 0;
    // Reads pairs of bytes as big-endian 16-bit words and pads an odd last byte with a zero low
    // byte: bytes 01 02 03 add 0x0102 + 0x0300 = 0x0402.
    for (; i + 1 < Length; i += 2)
        Acc += (quint32{Data[i]} << 8) | Data[i + 1];
    if (i < Length)
        Acc += quint32{Data[i]} << 8;
    return Acc;
}
quint16 Fold(quint64 Acc)
{
    // Carries are added back until the sum fits in 16 bits, then complemented: 0x1FFFE folds to
    // 0xFFFF, whose complement is 0.
    while (Acc >> 16)
        Acc = (Acc & 0xFFFF) + (Acc >> 16);
    return static_cast<quint16>(~Acc & 0xFFFF);
}

qsizetype Padded(qsizetype n)
{
    // Rounds up to a multiple of 4: 53 becomes 56 and 52 stays 52.
    return (n + 3) & ~qsizetype{3};
}

qsizetype FrameBlockLength(qsizetype PayloadLength)
{
    // Repeats AppendFrame's size arithmetic so that Content can reserve the exact total. A 10-byte
    // datagram gives 42 + 10 = 52, which stays 52 when padded, for a block of 84.
    return BlockOverhead + Padded(HeadersLength + std::min(PayloadLength, PcapWriter::MaxPayload));
}

quint32 HostOrderAddress(const QString &Text)
{
    quint32 ip = 0;
    return ParseDottedQuad(Text, ip) ? ip : 0;
}

// Turns the list's rows into frames, with each distinct sender and MAC converted once.
class RowFrames
{
public:
    // The converted tables run parallel to SenderTable and MacTable, so At looks up a row's
    // SenderId and MacId by index with no parsing per row.
    RowFrames(const PacketListModel &List, const PcapWriter::Destination &To) : FList(List)
    {
        FTemplate.DestinationIp = HostOrderAddress(To.Address);
        FTemplate.DestinationPort = To.Port;
        FTemplate.DestinationMac = PcapWriter::ParseMac(To.MacText);
        for (const QString &a : List.SenderTable())
            FSenders.push_back(HostOrderAddress(a));
        for (const QString &m : List.MacTable())
            FMacs.push_back(PcapWriter::ParseMac(m));
    }
    PcapWriter::Frame At(int Row) const
    {
        const PacketListModel::RowFacts f = FList.Facts(Row);
        PcapWriter::Frame frame = FTemplate;
        frame.ArrivedUs = f.ArrivedUs;
        frame.SourceIp = FSenders[f.SenderId];
        frame.SourcePort = f.Port;
        frame.SourceMac = FMacs[f.MacId];
        frame.Payload = f.Datagram;
        // The datagram length includes any checksum trailer, so the capture carries the datagram
        // as it arrived.
        frame.Length = f.DatagramLength;
        return frame;
    }
    qsizetype BlockLength(int Row) const
    {
        return FrameBlockLength(FList.Facts(Row).DatagramLength);
    }

private:
    const PacketListModel &FList;
    PcapWriter::Frame FTemplate;
    std::vector<quint32> FSenders;
    std::vector<PcapWriter::Mac> FMacs;
};

template <typename Each>
void ForEachRow(const PacketListModel &List, const std::vector<int> *Rows, Each &&Do)
{
    if (Rows) {
        for (const int row : *Rows) {
            // Out-of-range indices are skipped the same way in both passes, so the size pass and
            // the write pass always cover the same rows.
            if (row >= 0 && row < List.StoredRows())
                Do(row);
        }
    } else {
        for (int row = 0; row < List.StoredRows(); ++row)
            Do(row);
    }
}

} // namespace

void PcapWriter::AppendFileHeader(QByteArray &Out)
{
    const qsizetype at = Out.size();
    // 28 bytes of section header plus 20 of interface description: the 48 that Content starts its
    // total with.
    Out.resize(at + 28 + 20);
    char *p = Out.data() + at;
    // Section header: byte-order magic, version 1.0, section length unknown, no options.
    Put32(p, SectionHeaderBlock);
    // Every block states its total length at both its start and its end, as at 1018 and 1026.
    Put32(p, 28);
    Put32(p, 0x1A2B3C4D);
    qToLittleEndian(quint16{1}, p);
    qToLittleEndian(quint16{0}, p + 2);
    p += 4;
    // A section length of all ones, written as two 32-bit halves, marks the length as unknown.
    Put32(p, 0xFFFFFFFF);
    Put32(p, 0xFFFFFFFF);
    Put32(p, 28);
    // Interface description: Ethernet; without options the time stamps count microseconds.
    Put32(p, InterfaceDescriptionBlock);
    Put32(p, 20);
    qToLittleEndian(LinkTypeEthernet, p);
    qToLittleEndian(quint16{0}, p + 2);
    p += 4;
    Put32(p, SnapLength);
    Put32(p, 20);
}

void PcapWriter::AppendFrame(QByteArray &Out, const Frame &F)
{
    // The payload is cut at MaxPayload and a negative length becomes 0. The captured and original
    // lengths below are both the cut frame's length.
    const qsizetype payload = std::clamp<qsizetype>(F.Length, 0, MaxPayload);
    const qsizetype frameLength = HeadersLength + payload;
    const qsizetype blockLength = BlockOverhead + Padded(frameLength);
    const qsizetype at = Out.size();
    Out.resize(at + blockLength);
    char *p = Out.data() + at;

    // A negative arrival time becomes 0; the microsecond stamp is written high half first.
    const auto stamp = static_cast<quint64>(std::max<qint64>(F.ArrivedUs, 0));
    Put32(p, EnhancedPacketBlock);
    Put32(p, static_cast<quint32>(blockLength));
    Put32(p, 0); // the one interface
    Put32(p, static_cast<quint32>(stamp >> 32));
    Put32(p, static_cast<quint32>(stamp));
    Put32(p, static_cast<quint32>(frameLength));
    Put32(p, static_cast<quint32>(frameLength));

    // Ethernet II.
    PutBytes(p, F.DestinationMac.data(), 6);
    PutBytes(p, F.SourceMac.data(), 6);
    Put16Be(p, 0x0800);

    // IPv4 without options, not fragmented: the frame holds the whole datagram.
    char *ip = p;
    const auto ipLength = static_cast<quint16>(20 + 8 + payload);
    *p++ = 0x45;
    *p++ = 0;
    Put16Be(p, ipLength);
    Put16Be(p, 0); // identification
    Put16Be(p, 0); // flags and fragment offset
    *p++ = 64;     // time to live
    *p++ = 17;     // UDP
    Put16Be(p, 0); // checksum, below
    qToBigEndian(F.SourceIp, p);
    qToBigEndian(F.DestinationIp, p + 4);
    p += 8;
    // The header checksum is taken over the 20 bytes while their checksum field is still zero,
    // then stored at bytes 10 and 11.
    qToBigEndian(Fold(Sum(reinterpret_cast<const unsigned char *>(ip), 20)), ip + 10);

    // UDP, its checksum over the pseudo header, the header and the payload.
    char *udp = p;
    const auto udpLength = static_cast<quint16>(8 + payload);
    Put16Be(p, F.SourcePort);
    Put16Be(p, F.DestinationPort);
    Put16Be(p, udpLength);
    Put16Be(p, 0);
    PutBytes(p, F.Payload, payload);
    // The pseudo header is both addresses, taken from IP header bytes 12 to 19, plus protocol 17
    // and the UDP length.
    quint64 acc = Sum(reinterpret_cast<const unsigned char *>(ip + 12), 8); // both addresses
    acc += 17 + udpLength;
    acc = Sum(reinterpret_cast<const unsigned char *>(udp), 8 + payload, acc);
    quint16 checksum = Fold(acc);
    if (checksum == 0)
        checksum = 0xFFFF; // 0 would say "no checksum"
    qToBigEndian(checksum, udp + 6);

    // Zero bytes pad the frame to a 4-byte boundary: an 11-byte payload makes a 53-byte frame and
    // gets 3 bytes of padding.
    const qsizetype pad = Padded(frameLength) - frameLength;
    std::memset(p, 0, static_cast<size_t>(pad));
    p += pad;
    Put32(p, static_cast<quint32>(blockLength));
}

PcapWriter::Mac PcapWriter::ParseMac(const QString &Text)
{
    Mac mac{};
    QString t = Text.trimmed();
    t.replace(u'-', u':');
    const QStringList parts = t.split(u':');
    // Accepts exactly six groups of one or two hex digits, separated by ':' or '-'; anything else
    // yields an all-zero address.
    if (parts.size() != 6)
        return mac;
    Mac parsed{};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint v = parts[i].toUInt(&ok, 16);
        if (!ok || parts[i].size() > 2 || v > 0xFF)
            return mac;
        parsed[static_cast<size_t>(i)] = static_cast<unsigned char>(v);
    }
    return parsed;
}

QByteArray PcapWriter::Content(const PacketListModel &List, const Destination &To,
                               const std::vector<int> *Rows)
{
    const RowFrames frames(List, To);
    // The first pass sums the exact block sizes, so the output buffer is allocated only once.
    qsizetype total = 48;
    ForEachRow(List, Rows, [&](int row) { total += frames.BlockLength(row); });
    QByteArray out;
    out.reserve(total);
    AppendFileHeader(out);
    ForEachRow(List, Rows, [&](int row) { AppendFrame(out, frames.At(row)); });
    return out;
}

bool PcapWriter::Write(QIODevice &Device, const PacketListModel &List, const Destination &To,
                       const std::vector<int> *Rows)
{
    constexpr qsizetype Piece = qsizetype{1} << 20;
    const RowFrames frames(List, To);
    QByteArray buffer;
    // Reserving one maximal block beyond Piece lets the frame that crosses Piece be appended
    // without reallocating.
    buffer.reserve(Piece + FrameBlockLength(MaxPayload));
    bool ok = true;
    const auto flush = [&] {
        // After the first short write, later flushes and appends are skipped and the result stays
        // false.
        if (ok && !buffer.isEmpty())
            ok = Device.write(buffer) == buffer.size();
        buffer.resize(0); // keeps the capacity
    };
    AppendFileHeader(buffer);
    ForEachRow(List, Rows, [&](int row) {
        if (!ok)
            return;
        AppendFrame(buffer, frames.At(row));
        if (buffer.size() >= Piece)
            flush();
    });
    flush();
    return ok;
}

bool PcapWriter::Save(const PacketListModel &List, const QString &FileName, const Destination &To,
                      const std::vector<int> *Rows, QString *Error)
{
    // Write streams straight into the device that WriteFileAtomically supplies, and its result is
    // passed back.
    return WriteFileAtomically(
        FileName, [&](QIODevice &Device) { return Write(Device, List, To, Rows); }, Error);
}

QString PcapWriter::WithPcapExtension(const QString &FileName)
{
    // Names already ending in .pcapng or .pcap, in any case, are kept as they are; any other name
    // gets ".pcapng", so "log.txt" becomes "log.txt.pcapng".
    if (FileName.endsWith(QLatin1String(".pcapng"), Qt::CaseInsensitive) ||
        FileName.endsWith(QLatin1String(".pcap"), Qt::CaseInsensitive))
        return FileName;
    return FileName + QStringLiteral(".pcapng");
}
