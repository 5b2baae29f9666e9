/*
 * Checks the 16-bit CRC helpers: AppendCrc adds a two-byte trailer, low byte first, and VerifyCrc
 * accepts a buffer only when its first length bytes end in the matching trailer. Known trailers,
 * boundary lengths and a comparison with the bitwise definition (start value 0xFFFF, reflected
 * polynomial 0xA001) cover both helpers.
 */
#include "link/PacketCrc.h"

#include <QTest>

class TestPacketCrc : public QObject
{
    Q_OBJECT
private slots:
    void appendKnownTrailers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("trailer");
        QTest::newRow("check string") << QByteArray("123456789") << QByteArray("\x37\x4B", 2);
        QTest::newRow("rtu read request")
            << QByteArray("\x01\x03\x00\x00\x00\x01", 6) << QByteArray("\x84\x0A", 2);
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("\x49\x57", 2);
        // Empty input keeps the start value 0xFFFF, so its trailer is FF FF; the "two FF bytes"
        // row below checks that trailer alone.
        QTest::newRow("empty") << QByteArray() << QByteArray("\xFF\xFF", 2);
    }
    void appendKnownTrailers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, trailer);
        QByteArray data = input;
        AppendCrc(data);
        QCOMPARE(data, input + trailer);
        QVERIFY(VerifyCrc(data.constData(), data.size()));
    }

    void verifyCases_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("valid");
        const QByteArray request("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
        QTest::newRow("valid") << request << 8 << true;
        // The same request with the trailer's two bytes exchanged fails, so byte order matters.
        QTest::newRow("swapped trailer")
            << QByteArray("\x01\x03\x00\x00\x00\x01\x0A\x84", 8) << 8 << false;
        QTest::newRow("two FF bytes") << QByteArray("\xFF\xFF", 2) << 2 << true;
        QTest::newRow("two zero bytes") << QByteArray("\x00\x00", 2) << 2 << false;
        // Only the first length bytes count: 8 covers the request exactly, while 12 puts the last
        // two bytes of the junk where the trailer should be.
        QTest::newRow("length ignores extra bytes") << request + "junk" << 8 << true;
        QTest::newRow("length covers extra bytes") << request + "junk" << 12 << false;
        // Lengths below 2 leave no room for a trailer and fail without reading the buffer.
        QTest::newRow("one byte") << QByteArray("\xFF", 1) << 1 << false;
        QTest::newRow("zero length") << QByteArray("\xFF\xFF", 2) << 0 << false;
        QTest::newRow("negative length") << QByteArray("\xFF\xFF", 2) << -3 << false;
    }
    void verifyCases()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, length);
        QFETCH(bool, valid);
        QCOMPARE(VerifyCrc(buffer.constData(), length), valid);
    }

    void shortLengthsReadNothing()
    {
        // A null buffer with a length below 2 must not be touched.
        QVERIFY(!VerifyCrc(nullptr, 1));
        QVERIFY(!VerifyCrc(nullptr, 0));
    }

    void matchesBitwiseDefinition()
    {
        // The table form against the bitwise definition, over all byte values and lengths.
        QByteArray data;
        // Each pass checks the trailer of data and then grows it by one byte, so lengths 0 to 599
        // are covered. The appended bytes are (i * 37 + 11) & 0xFF, which gives 11, 48, 85 and so
        // on.
        for (int i = 0; i < 600; ++i) {
            quint16 crc = 0xFFFF;
            for (char c : data) {
                crc ^= static_cast<quint8>(c);
                for (int b = 0; b < 8; ++b)
                    crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            }
            QByteArray withTrailer = data;
            AppendCrc(withTrailer);
            QCOMPARE(static_cast<quint8>(withTrailer[data.size()]), crc & 0xFF);
            QCOMPARE(static_cast<quint8>(withTrailer[data.size() + 1]), crc >> 8);
            data.append(static_cast<char>((i * 37 + 11) & 0xFF));
        }
    }
};

QTEST_APPLESS_MAIN(TestPacketCrc)
#include "tst_packetcrc.moc"
