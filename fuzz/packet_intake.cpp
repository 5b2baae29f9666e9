// A datagram's way into the packet list: the listing rules, the checksum, the shared memory
// image and the text and hex forms of the row.
//
// Input: one byte of options (bit 0 "Check CRC", bit 1 "Data as String", bit 2 a shared memory
// window open, bits 3 and 4 the sender: another machine, a second one, loopback or the address
// listened on); the rest is the datagram.
#include "common/PacketForms.h"
#include "fuzz/FuzzInput.h"
#include "link/PacketCrc.h"
#include "receiver/PacketReceiver.h"
#include "receiver/SHMemNotifications.h"

#include <QObject>
#include <QPointer>

namespace {

class SHMemWindow : public QObject, public ISHMemNotifications
{
public:
    void WMImageRangeChanged(quint32 LParam) override { Ranges << LParam; }
    void WMPeerListGrew() override { ++PeerGrowths; }
    QList<quint32> Ranges;
    int PeerGrowths = 0;
};

const char *const Senders[] = {"10.0.0.7", "10.0.0.8", "127.0.0.1", "192.168.5.10"};
const QString LocalIP = QStringLiteral("192.168.5.10");

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::EnsureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const quint8 flags = Data[0];
    const QByteArray datagram = FuzzInput::Bytes(Data + 1, Size - 1);
    const QString sender = QString::fromLatin1(Senders[(flags >> 3) & 3]);

    // One receiver for all runs: a new list allocates its first 4 MB block of payload, which
    // would cost more than the run. Each run starts from an emptied counter, peers and image.
    static TPacketReceiver receiver;
    static int runs = 0;
    if (++runs % 4096 == 0)
        receiver.ClearList();
    receiver.PacketCounter = 0;
    receiver.PeerAddresses.clear();
    receiver.SharedMemoryImage.fill('\0');
    receiver.MacLookup = [](QString &Text) {
        if (Text != QLatin1String("10.0.0.7"))
            return false;
        Text = QStringLiteral("00:1A:2B:3C:4D:5E");
        return true;
    };
    SHMemWindow window;
    receiver.SetSHMemWindow((flags & 4) ? &window : nullptr, &window);
    const int rowsBefore = receiver.List.StoredRows();
    const QByteArray imageBefore = receiver.SharedMemoryImage;

    TPacketReceiver::ListingOptions options;
    options.LocalIP = LocalIP;
    options.CheckCRC = flags & 1;
    options.DataAsString = flags & 2;
    const bool listed = receiver.AddPacketRow(datagram, sender, 5000, options);
    QCoreApplication::sendPostedEvents();

    // The image changes only where a datagram from another machine says, by what it carries.
    const QByteArray &image = receiver.SharedMemoryImage;
    FuzzInput::Expect(image.size() == TPacketReceiver::SharedMemorySize, "image size");
    const auto *b = reinterpret_cast<const quint8 *>(datagram.constData());
    const qsizetype n = datagram.size();
    const bool remote = (flags >> 3 & 3) < 2;
    QByteArray expected = imageBefore;
    if ((flags & 4) && remote && n > 10) {
        const int start = b[6] + 256 * b[7];
        const int count = b[8] + 256 * b[9];
        if (start + count <= TPacketReceiver::SharedMemorySize - 1 && count >= 1 && n >= 10 + count)
            expected.replace(start, count, datagram.mid(10, count));
    }
    FuzzInput::Expect(image == expected, "shared memory image");

    FuzzInput::Expect(receiver.List.StoredRows() == rowsBefore + (listed ? 1 : 0), "rows listed");
    FuzzInput::Expect(receiver.PacketCounter == (listed ? 1 : 0), "packet counter");
    receiver.SetSHMemWindow(nullptr, nullptr);
    if (!listed)
        return 0;
    const int row = rowsBefore;
    FuzzInput::Expect(remote && n > 0, "a datagram from this machine or an empty one listed");
    if (flags & 4)
        FuzzInput::Expect(window.Ranges.size() == 1 && window.PeerGrowths == 1,
                          "shared memory window told");

    // The row shows the datagram without its checksum trailer when the checksum is checked.
    const bool trailer = options.CheckCRC && n > 1;
    const QByteArray shown = trailer ? datagram.chopped(2) : datagram;
    const QString text = TextForm(shown), hex = HexForm(shown);
    FuzzInput::Expect(hex.size() == (shown.isEmpty() ? 0 : 3 * shown.size() - 1), "hex form");
    const QList<PacketListModel::Column> columns{PacketListModel::ColData,
                                                 PacketListModel::ColOtherForm};
    FuzzInput::Expect(receiver.List.CellText(row, columns[0]) ==
                          (options.DataAsString ? text : hex),
                      "data column");
    FuzzInput::Expect(receiver.List.CellText(row, columns[1]) ==
                          (options.DataAsString ? hex : text),
                      "other form column");
    const bool crcOk = !options.CheckCRC || (n > 1 && VerifyCrc(datagram));
    FuzzInput::Expect(receiver.List.RowCrcOk(row) == crcOk, "checksum verdict");
    for (int c = 0; c < PacketListModel::ColumnCount; ++c)
        (void)receiver.List.CellText(row, c);
    return 0;
}
