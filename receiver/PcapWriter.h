#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <vector>

class PacketListModel;
class QIODevice;

// Listed datagrams as a pcapng capture: one section, one Ethernet interface with microsecond
// time stamps, and per datagram one Ethernet + IPv4 + UDP frame carrying its bytes as they
// arrived (a checksum trailer the list hides included). The frame's source is the row's sender
// and MAC address (zeros when it was not known); its destination is where the datagrams were
// received. The IPv4 and UDP checksums are real, so that a reader checking them finds no fault.
class PcapWriter
{
public:
    using Mac = std::array<unsigned char, 6>;

    // Where the datagrams were received.
    struct Destination
    {
        QString Address; // IPv4 text
        quint16 Port = 0;
        QString MacText; // "00:1A:2B:3C:4D:5E"; empty: zeros
    };

    // One frame to write.
    struct Frame
    {
        qint64 ArrivedUs = 0; // us since the epoch
        quint32 SourceIp = 0; // host byte order
        quint16 SourcePort = 0;
        Mac SourceMac{};
        quint32 DestinationIp = 0;
        quint16 DestinationPort = 0;
        Mac DestinationMac{};
        const char *Payload = nullptr;
        qsizetype Length = 0;
    };

    // The largest payload one IPv4 UDP datagram carries.
    static constexpr qsizetype MaxPayload = 65507;

    // The section header and the interface description that open a file.
    static void AppendFileHeader(QByteArray &Out);
    // One enhanced packet block. A payload over MaxPayload is cut to it.
    static void AppendFrame(QByteArray &Out, const Frame &F);

    // "00:1A:2B:3C:4D:5E" (or with "-"); zeros for anything else.
    static Mac ParseMac(const QString &Text);

    // The capture of the stored rows Rows of List (every row when null).
    static QByteArray Content(const PacketListModel &List, const Destination &To,
                              const std::vector<int> *Rows = nullptr);
    // The same written to Device in pieces; false when the device refused a write.
    static bool Write(QIODevice &Device, const PacketListModel &List, const Destination &To,
                      const std::vector<int> *Rows = nullptr);
    // Writes the capture atomically: a failed save leaves no partial file and an existing file as
    // it was. False with the reason in *Error when it could not be written.
    static bool Save(const PacketListModel &List, const QString &FileName, const Destination &To,
                     const std::vector<int> *Rows = nullptr, QString *Error = nullptr);

    // Appends ".pcapng" unless the name ends in ".pcapng" or ".pcap" in any letter case.
    static QString WithPcapExtension(const QString &FileName);
};
