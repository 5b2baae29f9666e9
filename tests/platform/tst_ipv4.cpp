/*
 * Table-driven checks of the IPv4 helpers. InetAddrHostOrder parses dotted text into host byte
 * order and gives all ones for anything it cannot parse, and CompareIPv4 compares two texts
 * through that value. FormatIPv4 prints a value as dotted decimal and must round-trip through the
 * parser. IsHexDigit is checked against every UTF-16 code unit.
 */
#include "common/AddressHelpers.h"
#include "common/IsHexDigit.h"
#include "platform/Ipv4.h"

#include <QTest>

class TestIpv4 : public QObject
{
    Q_OBJECT
private slots:
    void inetAddr_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("hostOrder");
        QTest::newRow("dotted") << "192.168.1.5" << 0xC0A80105U;
        // With fewer than four parts the last one fills the remaining low bytes, so 127.1 gives
        // 0x7F000001 and 10.65535 gives 0x0A00FFFF.
        QTest::newRow("short form") << "127.1" << 0x7F000001U;
        QTest::newRow("two parts") << "10.65535" << 0x0A00FFFFU;
        // A single number is the whole 32-bit value: 3232235777 is 0xC0A80101, that is
        // 192.168.1.1.
        QTest::newRow("one number") << "3232235777" << 0xC0A80101U;
        // A leading 0 makes a part octal, so 010 is 8; a leading 0x makes it hex.
        QTest::newRow("octal part") << "010.0.0.1" << 0x08000001U;
        QTest::newRow("hex part") << "0x7f.0.0.1" << 0x7F000001U;
        QTest::newRow("all ones") << "255.255.255.255" << 0xFFFFFFFFU;
        // Unparsable text gives the same 0xFFFFFFFF as the valid all-ones address, which is why
        // the comparison test finds them equal.
        QTest::newRow("host name") << "plc.local" << 0xFFFFFFFFU;
        QTest::newRow("empty") << "" << 0xFFFFFFFFU;
        // In four-part form each part must fit one byte.
        QTest::newRow("part too large") << "1.2.3.256" << 0xFFFFFFFFU;
        QTest::newRow("beyond latin-1") << QString::fromUtf8("1.2.3.\u0664") << 0xFFFFFFFFU;
        QTest::newRow("zero") << "0.0.0.0" << 0U;
    }
    void inetAddr()
    {
        QFETCH(QString, text);
        QFETCH(quint32, hostOrder);
        QCOMPARE(InetAddrHostOrder(text), hostOrder);
    }

    void compareIPv4_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("equal") << "192.168.1.5"
                               << "192.168.1.5" << 0;
        QTest::newRow("less gives 1") << "10.0.0.1"
                                      << "10.0.0.2" << 1;
        QTest::newRow("greater gives -1") << "10.0.0.2"
                                          << "10.0.0.1" << -1;
        QTest::newRow("host name is all ones") << "plc.local"
                                               << "255.255.255.255" << 0;
        QTest::newRow("two invalid texts") << "foo"
                                           << "bar" << 0;
        QTest::newRow("short form") << "127.1"
                                    << "127.0.0.1" << 0;
        // Signed comparison: 192.x counts as less than 10.x.
        QTest::newRow("signed order") << "192.168.0.1"
                                      << "10.0.0.1" << 1;
    }
    void compareIPv4()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(CompareIPv4(a, b), result);
    }

    void formatIPv4_data()
    {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0u << "0.0.0.0";
        QTest::newRow("all ones") << 0xFFFFFFFFu << "255.255.255.255";
        QTest::newRow("loopback") << 0x7F000001u << "127.0.0.1";
        // 0x4D is 77, 0x64 is 100 and 0x09 is 9, giving parts of two, three and one digits.
        QTest::newRow("one, two and three digits") << 0x0A4D6409u << "10.77.100.9";
        QTest::newRow("tens with a zero") << 0x0A141E64u << "10.20.30.100";
    }

    void formatIPv4()
    {
        QFETCH(quint32, address);
        QFETCH(QString, text);
        QCOMPARE(FormatIPv4(address), text);
        // The printed text must parse back to the same value.
        QCOMPARE(InetAddrHostOrder(text), address);
    }

    void isHexDigit()
    {
        for (int c = 0; c < 0x10000; ++c) {
            // 48 to 57, 65 to 70 and 97 to 102 are the ASCII codes of 0 to 9, A to F and a to f.
            const bool expected =
                (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
            QCOMPARE(IsHexDigit(QChar(static_cast<char16_t>(c))), expected);
        }
        QVERIFY(IsHexDigit(QChar(u'f')) && IsHexDigit(QChar(u'F')));
        QVERIFY(!IsHexDigit(QChar(u'g')) && !IsHexDigit(QChar(u' ')));
        QVERIFY(!IsHexDigit(QChar(u'\u00E1'))); // a letter beyond basic Latin
    }
};

QTEST_APPLESS_MAIN(TestIpv4)
#include "tst_ipv4.moc"
