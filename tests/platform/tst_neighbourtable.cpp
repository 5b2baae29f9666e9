/*
 * Checks LookupMacAddress against a real link to a second host provided by PeerHost. initTestCase
 * routes one test network through the peer and puts a permanent and a stale entry into the
 * neighbour table. On success the text is expected to be replaced by an upper-case MAC, and on
 * failure to be left as it was. Without a peer, the skip in initTestCase skips every test. The
 * last test checks NeighbourTable::FormatHardwareAddress on its own.
 */
#include "common/AddressHelpers.h"
#include "platform/NeighbourTable.h"
#include "tests/support/PeerHost.h"

#include <QFile>
#include <QTest>

class TestNeighbourTable : public QObject
{
    Q_OBJECT
private:
    // Created in initTestCase and used by every test after it.
    std::unique_ptr<PeerHost> FPeer;

    QString OwnMac() const
    {
        // /sys shows the host's interfaces here; ask ip inside the namespace.
        QByteArray out;
        PeerHost::Local({"ip", "-o", "link", "show", "dev", FPeer->LocalInterface()}, &out);
        const QList<QByteArray> words = out.simplified().split(' ');
        // The MAC is the word after link/ether in the one-line output, upper-cased to match the
        // lookup's form.
        return QString::fromLatin1(words.value(words.indexOf("link/ether") + 1)).toUpper();
    }

private slots:
    void initTestCase()
    {
        FPeer = std::make_unique<PeerHost>();
        if (!FPeer->Ready())
            QSKIP(qPrintable("no second host: " + FPeer->Error()));
        QCOMPARE(
            PeerHost::Local({"ip", "route", "add", "198.51.100.0/24", "via", FPeer->PeerAddress()}),
            0);
        QCOMPARE(PeerHost::Local({"ip", "neigh", "add", "10.77.0.9", "lladdr", "02:00:00:00:00:09",
                                  "dev", FPeer->LocalInterface(), "nud", "permanent"}),
                 0);
        // Given in lower case, expected back in upper case.
        QCOMPARE(PeerHost::Local({"ip", "neigh", "add", "10.77.0.10", "lladdr", "0a:bc:de:f0:12:34",
                                  "dev", FPeer->LocalInterface(), "nud", "stale"}),
                 0);
    }

    void resolvesANeighbourOnTheLink()
    {
        QString text = FPeer->PeerAddress(); // not in the table yet: the kernel resolves it
        QVERIFY(LookupMacAddress(text));
        QCOMPARE(text, FPeer->PeerMac());
        text = FPeer->PeerAddress(); // now from the table
        QVERIFY(LookupMacAddress(text));
        QCOMPARE(text, FPeer->PeerMac());
    }

    void answersFromEntriesThatHoldAnAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mac");
        QTest::newRow("permanent") << "10.77.0.9"
                                   << "02:00:00:00:00:09";
        QTest::newRow("stale, upper-case digits") << "10.77.0.10"
                                                  << "0A:BC:DE:F0:12:34";
    }
    void answersFromEntriesThatHoldAnAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, mac);
        QVERIFY(LookupMacAddress(address));
        QCOMPARE(address, mac);
    }

    void ownAddressComesFromItsInterface()
    {
        QString text = FPeer->LocalAddress();
        QVERIFY(LookupMacAddress(text));
        QCOMPARE(text, OwnMac());
    }

    void failuresLeaveTheTextUnchanged_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("zero address") << "0.0.0.0";
        QTest::newRow("off-link through a gateway") << "198.51.100.7";
        QTest::newRow("no route at all") << "203.0.113.5";
        QTest::newRow("loopback has no hardware address") << "127.0.0.1";
        QTest::newRow("not an address") << "plc.local";
        QTest::newRow("limited broadcast") << "255.255.255.255";
        QTest::newRow("nobody answers on the link") << "10.77.0.50";
    }
    void failuresLeaveTheTextUnchanged()
    {
        QFETCH(QString, address);
        // The copy lets the test check that a failed lookup wrote nothing into its argument.
        QString text = address;
        QVERIFY(!LookupMacAddress(text));
        QCOMPARE(text, address);
    }

    void formatNeedsANonZeroAddress()
    {
        const unsigned char zeros[6] = {0, 0, 0, 0, 0x12, 0x34};
        // Expected: no text for this six-byte address, none for a length of zero, and a two-byte
        // address padded with zero groups to six. value_or makes a missing result fail the
        // comparison.
        QVERIFY(!NeighbourTable::FormatHardwareAddress(zeros, 6));
        QVERIFY(!NeighbourTable::FormatHardwareAddress(zeros, 0));
        const unsigned char shortAddress[2] = {0xAB, 0xCD};
        QCOMPARE(NeighbourTable::FormatHardwareAddress(shortAddress, 2).value_or("-"),
                 QStringLiteral("AB:CD:00:00:00:00"));
    }
};

QTEST_GUILESS_MAIN(TestNeighbourTable)
#include "tst_neighbourtable.moc"
