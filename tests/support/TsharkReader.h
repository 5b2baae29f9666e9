/*
 * DecodeWithTshark runs tshark over a capture file in fields mode, one tab-separated line per
 * frame. It turns each line into a DecodedFrame, taking columns in the order of its field list.
 * Any failure, whether from tshark or from a line it cannot read, gives back no frames.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// What tshark makes of one frame of a capture.
struct DecodedFrame
{
    // Microseconds since the epoch, taken from the frame's timestamp.
    qint64 ArrivedUs = 0;
    QString EthSource, EthDestination, IpSource, IpDestination;
    int SourcePort = 0, DestinationPort = 0, IpLength = 0, UdpLength = 0;
    QByteArray Payload;
    QString Expert; // every expert message of the frame; empty when it decoded without remark
};

// Reads a capture with tshark, IPv4 and UDP checksums checked. On failure returns nothing and
// says why in *Error (tshark's own words).
inline QList<DecodedFrame> DecodeWithTshark(const QString &FileName, QString *Error)
{
    // The column index of each field below follows this order, so adding or moving a field means
    // changing the parsing too.
    const QStringList fields = {"frame.time_epoch", "eth.src",     "eth.dst",           "ip.src",
                                "ip.dst",           "udp.srcport", "udp.dstport",       "ip.len",
                                "udp.length",       "udp.payload", "_ws.expert.message"};
    // -n keeps addresses numeric. occurrence=a with aggregator=| joins repeated fields, such as
    // several expert messages, into one column.
    QStringList args = {"-r",
                        FileName,
                        "-n",
                        "-o",
                        "ip.check_checksum:TRUE",
                        "-o",
                        "udp.check_checksum:TRUE",
                        "-T",
                        "fields",
                        "-E",
                        "separator=/t",
                        "-E",
                        "occurrence=a",
                        "-E",
                        "aggregator=|"};
    for (const QString &f : fields)
        args << "-e" << f;
    QProcess p;
    p.start(QStringLiteral("tshark"), args);
    // Allows two minutes. A crash or a nonzero exit code counts as failure.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *Error =
            QStringLiteral("tshark failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    QList<DecodedFrame> frames;
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        // The final newline leaves an empty last piece.
        if (line.isEmpty())
            continue;
        const QList<QByteArray> c = line.split('\t');
        // A column count that does not match means the output was misread, so the whole decode
        // fails rather than returning some frames.
        if (c.size() != fields.size()) {
            *Error = QStringLiteral("unexpected tshark line: ") + QString::fromLatin1(line);
            return {};
        }
        DecodedFrame f;
        // Takes at most six fraction digits, truncated and padded on the right: "12.5" gives 12 *
        // 1000000 + 500000 = 12500000.
        const QList<QByteArray> stamp = c[0].split('.');
        f.ArrivedUs = stamp[0].toLongLong() * 1000000 +
                      (stamp.size() > 1 ? stamp[1].left(6).leftJustified(6, '0').toLongLong() : 0);
        f.EthSource = QString::fromLatin1(c[1]);
        f.EthDestination = QString::fromLatin1(c[2]);
        f.IpSource = QString::fromLatin1(c[3]);
        f.IpDestination = QString::fromLatin1(c[4]);
        // Fields that are empty, as on a frame without UDP, give 0.
        f.SourcePort = c[5].toInt();
        f.DestinationPort = c[6].toInt();
        f.IpLength = c[7].toInt();
        f.UdpLength = c[8].toInt();
        // The payload comes as colon-separated hex bytes: "0a:ff" becomes "0aff", which is two
        // bytes.
        f.Payload = QByteArray::fromHex(QByteArray(c[9]).replace(':', ""));
        f.Expert = QString::fromLatin1(c[10]);
        frames.append(f);
    }
    return frames;
}
