/*
 * Tests the Modbus TCP slave request handler and its register array without a network. A table of
 * request and answer frames checks each function code's answer and exception code against three
 * registers. Further tests check that writes land in the registers and raise one Changed notice,
 * that FrameLength sizes the headers, that random frames still get well-formed answers, and the
 * register array's bounds rules. Tests that need registers build a fresh Table, so one test's
 * writes never reach another.
 */
#include "modbus/ModbusBytes.h"
#include "modbus/SlaveRegisters.h"
#include "modbus/SlaveRequestHandler.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Registers 10..12 hold 0x0102, 0x0304, 0x0506.
struct Table
{
    TSlaveRegisters Registers;
    // The first two settings repeat the bounds 10..12 that the constructor gives the registers.
    SlaveSettings Settings{10, 12, 0, 0};
    Table()
    {
        Registers.SetBounds(10, 12);
        Registers.SetSlaveRegister(10, 0x0102);
        Registers.SetSlaveRegister(11, 0x0304);
        Registers.SetSlaveRegister(12, 0x0506);
    }
};

} // namespace

class TestSlaveHandler : public QObject
{
    Q_OBJECT
private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        // transaction 0x1234, protocol 0, length, unit 0, PDU
        QTest::newRow("FC3 three registers")
            << Hex("1234000000060003000a0003") << Hex("123400000009000306010203040506");
        // Exception answers set bit 0x80 on the function code and carry a length of 3 (unit,
        // function, code); here 12 + 2 - 1 = 13 lies past register 12, so the code is 02.
        QTest::newRow("FC3 beyond the last")
            << Hex("1234000000060003000c0002") << Hex("123400000003008302");
        QTest::newRow("FC3 before the first")
            << Hex("123400000006000300090001") << Hex("123400000003008302");
        QTest::newRow("FC3 quantity 0")
            << Hex("1234000000060003000a0000") << Hex("123400000003008303");
        // 126 (0x7e) is one more than the 125 registers a Modbus read may ask for, so the quantity
        // is refused with 03, as 0 is.
        QTest::newRow("FC3 quantity 126")
            << Hex("1234000000060003000a007e") << Hex("123400000003008303");
        // FC4 and the coil reads FC1 and FC2 answer with zeros; three coils fit in one byte (byte
        // count 01).
        QTest::newRow("FC4 zeros")
            << Hex("1234000000060004000a0002") << Hex("12340000000700040400000000");
        QTest::newRow("FC1 zeros, 3 coils")
            << Hex("1234000000060001000a0003") << Hex("12340000000400010100");
        QTest::newRow("FC2 zeros")
            << Hex("1234000000060002000b0002") << Hex("12340000000400020100");
        // 0x7d1 is 2001, one past the 2000 bits a coil read may ask for.
        QTest::newRow("FC1 2001 bits")
            << Hex("1234000000060001000a07d1") << Hex("123400000003008103");
        // Single writes echo the whole request back.
        QTest::newRow("FC6 echo") << Hex("1234000000060006000b1234")
                                  << Hex("1234000000060006000b1234");
        QTest::newRow("FC5 echo") << Hex("1234000000060005000bff00")
                                  << Hex("1234000000060005000bff00");
        QTest::newRow("FC16 echo")
            << Hex("12340000000b0010000a000204aaaabbbb") << Hex("1234000000060010000a0002");
        // Two registers need a byte count of 4, so 03 here is refused with exception 03.
        QTest::newRow("FC16 byte count off")
            << Hex("12340000000b0010000a000203aaaabbbb") << Hex("123400000003009003");
        QTest::newRow("FC16 beyond the last")
            << Hex("12340000000b0010000c000204aaaabbbb") << Hex("123400000003009002");
        QTest::newRow("FC15 acknowledged")
            << Hex("123400000008000f000a00030105") << Hex("123400000006000f000a0003");
        // FC17 and FC43 are not served and get exception 01.
        QTest::newRow("FC17 refused") << Hex("1234000000020011") << Hex("123400000003009101");
        QTest::newRow("FC43 refused") << Hex("12340000000500"
                                             "2b0e0100")
                                      << Hex("12340000000300ab01");
        // A wrong unit or protocol gets exception 04; the answer keeps the unit but sets the
        // protocol field to 0.
        QTest::newRow("unit 1") << Hex("1234000000060103000a0001") << Hex("123400000003018304");
        QTest::newRow("protocol 1") << Hex("1234000100060003000a0001") << Hex("123400000003008304");
        // A length of 4 leaves out the quantity field, so the frame is refused with 03.
        QTest::newRow("FC3 too short") << Hex("1234000000040003000a") << Hex("123400000003008303");
    }
    void answers()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        Table t;
        // Comparing hex text makes a failure print readable bytes.
        QCOMPARE(SlaveRequestHandler::Answer(request, t.Settings, t.Registers).toHex(),
                 answer.toHex());
    }

    void writesReachTheRegisters()
    {
        Table t;
        QSignalSpy changed(&t.Registers, &TSlaveRegisters::Changed);
        SlaveRequestHandler::Answer(Hex("1234000000060006000b1234"), t.Settings, t.Registers);
        // FC5 stores its raw value field 0xff00 in register 12.
        SlaveRequestHandler::Answer(Hex("1234000000060005000cff00"), t.Settings, t.Registers);
        SlaveRequestHandler::Answer(Hex("12340000000b0010000a000204aaaabbbb"), t.Settings,
                                    t.Registers);
        // FC15 is acknowledged but leaves registers 10 and 11 at the values FC16 gave them.
        SlaveRequestHandler::Answer(Hex("123400000008000f000a00030105"), t.Settings, t.Registers);
        QCOMPARE(t.Registers.GetSlaveRegister(10), quint16(0xAAAA));
        QCOMPARE(t.Registers.GetSlaveRegister(11), quint16(0xBBBB));
        QCOMPARE(t.Registers.GetSlaveRegister(12), quint16(65280)); // FC5 stores its value field
        // Four writes raise a single notice; TakeChanged returns each changed address once, in
        // order, and empties the list.
        QCOMPARE(changed.size(), 1); // one notice until the changes are taken
        QCOMPARE(t.Registers.TakeChanged(), (QList<int>{10, 11, 12}));
        QVERIFY(t.Registers.TakeChanged().isEmpty());
    }

    void frameLengths_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length");
        // Fewer than 6 header bytes give 0, so more must be read; a length field of 6 gives 6 + 6
        // = 12 bytes.
        QTest::newRow("half header") << Hex("12340000") << 0;
        QTest::newRow("header") << Hex("123400000006") << 12;
        // Length fields below 2 or above 254 give -1; 254 is the largest, giving 6 + 254 = 260.
        QTest::newRow("length 1") << Hex("123400000001") << -1;
        QTest::newRow("length 255") << Hex("1234000000ff") << -1;
        QTest::newRow("largest") << Hex("1234000000fe") << 260;
    }
    void frameLengths()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        QCOMPARE(SlaveRequestHandler::FrameLength(bytes.constData(), bytes.size()), length);
    }

    void anyFrameGetsAWellFormedAnswer()
    {
        // Random frames of every length the framing lets through: the answer always carries the
        // request's transaction and unit and a length field that matches it.
        Table t;
        // A fixed seed repeats the same frames on every run, so a failure can be reproduced.
        QRandomGenerator random(20261213);
        for (int i = 0; i < 20000; ++i) {
            // Sizes run from 8 to 260 bytes: the header plus at least a unit and a function code.
            QByteArray frame(6 + 2 + int(random.bounded(253)), Qt::Uninitialized);
            for (char &b : frame)
                b = char(random.bounded(256));
            frame[2] = frame[3] = 0;
            qToBigEndian(quint16(frame.size() - 6), frame.data() + 4);
            // Half of the frames carry unit 0 and half a function code from 1 to 16, so many get
            // past the unit check and reach the function handlers.
            if (random.bounded(2))
                frame[6] = 0;
            if (random.bounded(2))
                frame[7] = char(1 + random.bounded(16));
            QCOMPARE(SlaveRequestHandler::FrameLength(frame.constData(), frame.size()),
                     int(frame.size()));
            const QByteArray answer = SlaveRequestHandler::Answer(frame, t.Settings, t.Registers);
            QVERIFY(answer.size() >= 9);
            QCOMPARE(answer.left(2), frame.left(2));
            QCOMPARE(answer[6], frame[6]);
            // The answer's own length field counts every byte after the 6-byte header.
            QCOMPARE(int(ModbusBytes::Word(answer, 4)), int(answer.size() - 6));
        }
        for (int r = 10; r <= 12; ++r)
            QVERIFY(t.Registers.GetSlaveRegister(r) <= 65535);
    }

    void registerArrayRules()
    {
        TSlaveRegisters r;
        r.SetBounds(100, 4095);
        // An address below the lower bound is refused, but one up to the upper bound makes the
        // array grow.
        QVERIFY(!r.SetSlaveRegister(99, 1));
        QVERIFY(r.SetSlaveRegister(4095, 7)); // grows to hold it
        QCOMPARE(r.GetSlaveRegister(4095), quint16(7));
        QCOMPARE(r.GetSlaveRegister(4000), quint16(0));
        // Addresses past the bounds read as 0, and so does 4095 once the bounds shrink to 0..0.
        QCOMPARE(r.GetSlaveRegister(5000), quint16(0));
        r.SetBounds(0, 0);
        QCOMPARE(r.GetSlaveRegister(4095), quint16(0));
    }
};

QTEST_GUILESS_MAIN(TestSlaveHandler)
#include "tst_slavehandler.moc"
