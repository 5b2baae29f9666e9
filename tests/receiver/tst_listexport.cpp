// The packet list's filter and its pcapng capture, on the list alone: which stored rows a filter
// lets through and how rows published later are filtered, and captures read back by tshark.
#include "receiver/PacketFilter.h"
#include "receiver/PacketListModel.h"
#include "receiver/PcapWriter.h"
#include "tests/support/CaseRows.h"
#include "tests/support/TsharkReader.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One datagram as it is stored in the list, with the facts the filter and the capture are checked
// against.
struct Listed
{
    QString Sender;
    quint16 Port;
    QString Mac;
    QByteArray Data; // the whole datagram
    bool CrcTrailer; // its last two bytes are a checksum the list does not show
    // False marks a row whose checksum failed, which the bad-checksum filter picks out.
    bool CrcOk;
    // Arrival time in microseconds since the epoch; Fill derives the millisecond time from it.
    qint64 ArrivedUs;
};

// A payload of exactly PcapWriter::MaxPayload bytes, added as a sixth row in the capture test to
// cover the largest size.
const QByteArray Huge(PcapWriter::MaxPayload, 'H');

// Numbered 1 to 5 in order when filled, and the filter cases refer to these numbers. The fourth
// row's last two bytes are its hidden trailer, so only abc is its shown data.
const Listed Rows[] = {
    {"10.77.0.2", 40001, "02:5A:11:22:33:44", "hello world", false, true, 1733980800123456},
    {"10.77.0.2", 40002, "02:5A:11:22:33:44", QByteArray("\x01\x0A\xFF\x00\x41", 5), false, true,
     1733980800123457},
    {"10.78.0.2", 40001, "02:5A:11:22:33:55", "HELLO again", false, false, 1733980801000000},
    {"10.78.0.21", 5000, "", "abczz", true, true, 1733980801999999},
    {"10.78.0.21", 65535, "", "odd", false, true, 1733980802000001},
};

void Fill(PacketListModel &List, const Listed *Begin, const Listed *End)
{
    for (const Listed *r = Begin; r != End; ++r) {
        PacketListModel::NewRow row;
        row.Data = r->Data.constData();
        // The trailer is left out of Length, so it is not part of the shown data: abczz gets
        // Length 3.
        row.Length = r->Data.size() - (r->CrcTrailer ? 2 : 0);
        row.CrcTrailer = r->CrcTrailer;
        row.Sender = r->Sender;
        row.Port = r->Port;
        row.Mac = r->Mac;
        row.CrcOk = r->CrcOk;
        // Integer division: 1733980800123456 microseconds give 1733980800123 ms.
        row.TimeMs = r->ArrivedUs / 1000;
        row.ArrivedUs = r->ArrivedUs;
        List.Append(row);
    }
    // Rows become visible only on Publish; the publishing test expects one insertion for the whole
    // batch.
    List.Publish();
}

// The numbers of the rows the view shows.
QStringList Shown(const PacketListModel &List)
{
    QStringList numbers;
    for (int r = 0; r < List.rowCount(); ++r)
        numbers << List.index(r, PacketListModel::ColNumber).data().toString();
    return numbers;
}

struct FilterCase
{
    const char *Name;
    // Sender text, data text, and whether only rows with a bad checksum pass, in that order as the
    // cases use them.
    PacketFilter::Criteria Criteria;
    QStringList Numbers;
};

// Each case lists the numbers expected to show. Sender text matches part of an address, address
// with port, a port after a colon, or part of a MAC. Data text matches in any case or as hex
// bytes, so 01 0a FF finds row 2, and BC finds the abc of row 4 while zz, its hidden trailer,
// finds nothing. The bad-checksum flag keeps only row 3, and all three criteria together must hold
// at once.
const FilterCase FilterCases[] = {
    {"nothing set", {}, {"1", "2", "3", "4", "5"}},
    {"part of an address", {"10.78", "", false}, {"3", "4", "5"}},
    {"address and port", {"10.77.0.2:40002", "", false}, {"2"}},
    {"port alone", {":5000", "", false}, {"4"}},
    {"MAC in lower case with dashes", {" 02-5a-11-22-33-55 ", "", false}, {"3"}},
    {"part of a MAC", {"33:44", "", false}, {"1", "2"}},
    {"text in any case", {"", "hello", false}, {"1", "3"}},
    {"hex bytes", {"", "01 0a FF", false}, {"2"}},
    {"one hex byte or its text", {"", "41", false}, {"2"}},
    {"hidden checksum trailer is not searched", {"", "zz", false}, {}},
    {"text before the trailer", {"", "BC", false}, {"4"}},
    {"bad checksum only", {"", "", true}, {"3"}},
    {"all three", {"10.78", "again", true}, {"3"}},
    {"nothing passes", {"192.168", "", false}, {}},
};

// Sender texts the filter decides once per distinct address or MAC of the list.
const FilterCase SenderCases[] = {
    {"address", {"10.78.0.2", "", false}, {"1"}},
    {"MAC", {"33:55", "", false}, {"1"}},
    {"end of an address and start of a port", {"78.0.2:4", "", false}, {"1"}},
};

} // namespace

class TestListExport : public QObject
{
    Q_OBJECT
private slots:
    // The test fetches the case index from the row column that AddCaseRows adds.
    void filterPassesRowsKeepingTheirNumbers_data() { AddCaseRows(FilterCases); }
    void filterPassesRowsKeepingTheirNumbers()
    {
        QFETCH(int, row);
        const FilterCase &c = FilterCases[row];
        PacketListModel list;
        Fill(list, std::begin(Rows), std::end(Rows));
        // The filter is set after the rows are published, so it applies to rows already stored.
        list.SetFilter(PacketFilter(c.Criteria));
        QCOMPARE(Shown(list), c.Numbers);
        // Filtering reports whether a non-empty filter is set, which the nothing-set case expects
        // to be false.
        QCOMPARE(list.Filtering(), !PacketFilter(c.Criteria).IsEmpty());
        // The stored rows are untouched: the whole list is still there for the CSV export.
        QCOMPARE(list.StoredRows(), int(std::size(Rows)));
    }

    void rowsPublishedWhileFilteredAreFilteredAsTheyCome()
    {
        PacketListModel list;
        Fill(list, Rows, Rows + 2);
        // Neither of the first two rows comes from 10.78, so nothing shows.
        list.SetFilter(PacketFilter({"10.78", "", false}));
        QCOMPARE(list.rowCount(), 0);
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        Fill(list, Rows + 2, std::end(Rows));
        QCOMPARE(inserted.size(), 1); // one insertion for the batch
        // Arguments 1 and 2 of rowsInserted are the first and last inserted rows: 0 to 2, for the
        // three rows that pass.
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), 2);
        QCOMPARE(Shown(list), (QStringList{"3", "4", "5"}));
        // Shown row 1 maps to stored index 3, the zero-based place of the row numbered 4.
        QCOMPARE(list.StoredRow(1), 3);
        QCOMPARE(list.index(0, PacketListModel::ColData).data().toString(),
                 QStringLiteral("HELLO again"));
        // The row numbered 3 was stored with a failed checksum.
        QCOMPARE(list.index(0, 0).data(PacketListModel::CrcOkRole).toBool(), false);

        // Emptied, the list numbers from 1 again and keeps filtering.
        list.Clear();
        QCOMPARE(list.rowCount(), 0);
        Fill(list, Rows + 1, std::end(Rows));
        // The four refilled rows are numbered 1 to 4, and the filter still keeps the three from
        // 10.78.
        QCOMPARE(Shown(list), (QStringList{"2", "3", "4"}));

        // An empty filter brings back every stored row.
        list.SetFilter(PacketFilter());
        QCOMPARE(Shown(list), (QStringList{"1", "2", "3", "4"}));
    }

    void emptiedListIsFilteredAfresh_data() { AddCaseRows(SenderCases); }
    void emptiedListIsFilteredAfresh()
    {
        // Emptied, the list numbers its distinct senders and MACs from the start again, in the
        // order they come next: here the other way round.
        QFETCH(int, row);
        const FilterCase &c = SenderCases[row];
        PacketListModel list;
        list.SetFilter(PacketFilter(c.Criteria));
        // Rows 0 and 2 of the table; only the second matches each case, so it shows as number 2.
        const Listed before[] = {Rows[0], Rows[2]};
        Fill(list, std::begin(before), std::end(before));
        QCOMPARE(Shown(list), QStringList{"2"});
        list.Clear();
        const Listed after[] = {Rows[2], Rows[0]};
        Fill(list, std::begin(after), std::end(after));
        // Refilled in the other order, the matching row now comes first and is numbered 1.
        QCOMPARE(Shown(list), c.Numbers);
        QCOMPARE(list.index(0, PacketListModel::ColSender).data().toString(),
                 QStringLiteral("10.78.0.2:40001"));
    }

    void captureReadsBackAsListed_data()
    {
        QTest::addColumn<QList<int>>("rows"); // empty: the whole list
        QTest::newRow("whole list") << QList<int>{};
        // Indexes are zero-based into all, so 5 is the Huge row appended below.
        QTest::newRow("some rows") << QList<int>{1, 3, 5};
    }
    void captureReadsBackAsListed()
    {
        QFETCH(QList<int>, rows);
        QList<Listed> all(std::begin(Rows), std::end(Rows));
        all.append({"10.77.0.3", 1, "02:00:00:00:00:01", Huge, false, true, 1733980803000000});
        PacketListModel list;
        Fill(list, all.constData(), all.constData() + all.size());
        const std::vector<int> chosen(rows.cbegin(), rows.cend());
        // A null subset asks for every row.
        const std::vector<int> *subset = rows.isEmpty() ? nullptr : &chosen;

        QTemporaryDir dir;
        const QString file = dir.filePath("capture.pcapng");
        const PcapWriter::Destination to{"10.77.0.1", 58000, "02:aa:bb:cc:dd:ee"};
        QString error;
        QVERIFY2(PcapWriter::Save(list, file, to, subset, &error), qPrintable(error));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), PcapWriter::Content(list, to, subset)); // in pieces or at once

        const QList<DecodedFrame> frames = DecodeWithTshark(file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QList<int> expected = rows;
        // With no subset, every row is expected, in order.
        if (expected.isEmpty()) {
            for (int i = 0; i < all.size(); ++i)
                expected << i;
        }
        QCOMPARE(frames.size(), expected.size());
        for (int i = 0; i < frames.size(); ++i) {
            const DecodedFrame &got = frames[i];
            const Listed &want = all[expected[i]];
            // The decoder must report no expert notes on any frame.
            QVERIFY2(got.Expert.isEmpty(), qPrintable(got.Expert));
            QCOMPARE(got.ArrivedUs, want.ArrivedUs);
            // The time in the capture also matches what the list reports for that row.
            QCOMPARE(got.ArrivedUs, list.Facts(expected[i]).ArrivedUs);
            QCOMPARE(got.Payload, want.Data); // the checksum trailer included
            QCOMPARE(got.IpSource, want.Sender);
            QCOMPARE(got.SourcePort, int(want.Port));
            QCOMPARE(got.EthSource,
                     want.Mac.isEmpty() ? QStringLiteral("00:00:00:00:00:00") : want.Mac.toLower());
            QCOMPARE(got.IpDestination, QStringLiteral("10.77.0.1"));
            QCOMPARE(got.DestinationPort, 58000);
            QCOMPARE(got.EthDestination, QStringLiteral("02:aa:bb:cc:dd:ee"));
            // 8 bytes of UDP header plus the payload, and 20 more of IPv4 header: abczz, trailer
            // included, gives 13 and 33.
            QCOMPARE(got.UdpLength, 8 + int(want.Data.size()));
            QCOMPARE(got.IpLength, 28 + int(want.Data.size()));
        }
    }

    void failedSaveLeavesNoFileAndSaysWhy_data()
    {
        QTest::addColumn<QString>("target"); // under a fresh folder
        QTest::newRow("a folder of that name") << "taken";
        QTest::newRow("a folder that does not exist") << "missing/capture.pcapng";
    }
    void failedSaveLeavesNoFileAndSaysWhy()
    {
        QFETCH(QString, target);
        PacketListModel list;
        Fill(list, std::begin(Rows), std::end(Rows));
        QTemporaryDir dir;
        // taken exists as a folder, so saving to that name fails; the other target lies in a
        // folder that is never made.
        QVERIFY(QDir(dir.path()).mkdir("taken"));
        QString error;
        // No subset, and an empty destination MAC.
        QVERIFY(!PcapWriter::Save(list, dir.filePath(target), {"10.77.0.1", 58000, {}}, nullptr,
                                  &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"taken"});
        // No temporary file is left inside the folder either.
        QVERIFY(QDir(dir.filePath("taken")).isEmpty());
    }

    void extensionIsAddedOnlyWhenMissing_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("saved");
        QTest::newRow("none") << "/tmp/a"
                              << "/tmp/a.pcapng";
        // The pcapng and pcap extensions are kept in any case; any other gets .pcapng appended.
        QTest::newRow("pcapng in capitals") << "/tmp/a.PCAPNG"
                                            << "/tmp/a.PCAPNG";
        QTest::newRow("pcap") << "/tmp/a.pcap"
                              << "/tmp/a.pcap";
        QTest::newRow("another") << "/tmp/a.csv"
                                 << "/tmp/a.csv.pcapng";
    }
    void extensionIsAddedOnlyWhenMissing()
    {
        QFETCH(QString, given);
        QFETCH(QString, saved);
        QCOMPARE(PcapWriter::WithPcapExtension(given), saved);
    }
};

QTEST_GUILESS_MAIN(TestListExport)
#include "tst_listexport.moc"
