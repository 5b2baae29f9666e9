// How the texts exchanged with controllers are built and read, without sockets.
#include "link/ControllerAnswers.h"
#include "link/PacketCrc.h"

#include <QTest>

using namespace ControllerAnswers;

namespace {

// Returns a copy of Text with the trailer AppendCrc adds, so rows can build datagrams that pass
// the check; Text is taken by value and the caller's array is left alone.
QByteArray Crc(QByteArray Text)
{
    AppendCrc(Text);
    return Text;
}

} // namespace

class TestControllerAnswers : public QObject
{
    Q_OBJECT
private slots:
    void commands()
    {
        QCOMPARE(DiscoveryRequest(), QByteArray::fromHex("FF0402FB"));
        QCOMPARE(ModuleCountCommand(), QByteArray("0C"));
        QCOMPARE(ChannelCountCommand(1), QByteArray("1x10"));
        // The module number is written as one character counted from '0', so module 10 becomes
        // ':', the character after '9'.
        QCOMPARE(ChannelCountCommand(10), QByteArray(":x10"));
        QCOMPARE(ChannelValueRequest(0, 1), QByteArray("0x101"));
        // The request is the module, then "x1", then the channel: channel 1 appears as 01 and
        // channel 17 as 17.
        QCOMPARE(ChannelValueRequest(2, 17), QByteArray("2x117"));
    }

    // With checkCrc the last two bytes count as the trailer; a failed check gives "CRC FAIL: "
    // followed by the whole datagram, trailer bytes included, and a single byte is too short to
    // pass. Without the check, the text ends at the first zero byte.
    void answerLines_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("checkCrc");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QByteArray("Slave count = 3") << false << "Slave count = 3";
        // The length is given because the constructor would otherwise stop at the zero byte and
        // leave "ab" alone.
        QTest::newRow("up to the zero byte") << QByteArray("ab\0cd", 5) << false << "ab";
        QTest::newRow("trailer dropped") << Crc("Slave count = 3") << true << "Slave count = 3";
        // The trailer of "ID=287" is 00 38: it goes before the zero byte is looked for.
        QTest::newRow("zero byte in the trailer") << Crc("ID=287") << true << "ID=287";
        QTest::newRow("bad trailer")
            << QByteArray("abc\x01\x02") << true << "CRC FAIL: abc\x01\x02";
        QTest::newRow("one byte") << QByteArray("K") << true << "CRC FAIL: K";
        // The literal is split so that the C is not read as another hex digit of the \xB0 escape.
        QTest::newRow("UTF-8") << Crc("27 \xC2\xB0"
                                      "C")
                               << true << QString::fromUtf8("27 °C");
        // The bytes EF BF BD are U+FFFD in UTF-8, the replacement character that stands in for the
        // invalid byte FF.
        QTest::newRow("invalid UTF-8 shown as replacement")
            << QByteArray("a\xFF") << false << QString::fromUtf8("a\xEF\xBF\xBD");
    }
    void answerLines()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, checkCrc);
        QFETCH(QString, line);
        QCOMPARE(CommandAnswerLine(datagram, checkCrc), line);
    }

    // ModuleCount takes a bare number or the one after "=" and rejects anything after it, a
    // carriage return included. NumberBeforeEquals needs the number as a whitespace-separated word
    // just before the last "=": "CH 5 = a=b" gives "a", which is not a number, and "8=x" has no
    // word break. RequestedChannel takes the digits after the last 'x'.
    void numbers_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number"); // -999: none
        QTest::newRow("module count") << "module"
                                      << "Slave count = 3" << 3;
        QTest::newRow("module count, no label") << "module"
                                                << "12" << 12;
        QTest::newRow("module count, foreign end") << "module"
                                                   << "Slave count = 3x" << -999;
        QTest::newRow("module count, nothing after") << "module"
                                                     << "Slave count =" << -999;
        QTest::newRow("module count, line end") << "module"
                                                << "Slave count = 3\r" << -999;
        QTest::newRow("channels") << "equals"
                                  << "M1 8 = 1x10" << 8;
        QTest::newRow("channels, padded") << "equals"
                                          << "CH \t 12 \t= 4" << 12;
        QTest::newRow("channels, last equals") << "equals"
                                               << "CH 5 = a=b" << -999;
        QTest::newRow("channels, no space") << "equals"
                                            << "8=x" << -999;
        QTest::newRow("channels, no equals") << "equals"
                                             << "CH 8" << -999;
        // A sign is accepted, so a controller reporting -1 channels is read as -1 and not refused.
        QTest::newRow("channels, sign") << "equals"
                                        << "CH -1 =" << -1;
        QTest::newRow("requested channel") << "request"
                                           << "0x101" << 101;
        QTest::newRow("requested channel, last x") << "request"
                                                   << "1x2x205" << 205;
        QTest::newRow("requested channel, no x") << "request"
                                                 << "0C" << -999;
        QTest::newRow("requested channel, no number") << "request"
                                                      << "0x1a" << -999;
        // 99999999999 is beyond the range of int, so the result is empty instead of a wrapped
        // value.
        QTest::newRow("requested channel, too large") << "request"
                                                      << "0x99999999999" << -999;
    }
    void numbers()
    {
        QFETCH(QString, rule);
        QFETCH(QString, text);
        QFETCH(int, number);
        std::optional<int> got;
        if (rule == "module")
            got = ModuleCount(text);
        else if (rule == "equals")
            got = NumberBeforeEquals(text);
        else
            got = RequestedChannel(text.toLatin1());
        // An empty optional becomes the row's -999, so one column covers both found and missing
        // numbers.
        QCOMPARE(got.value_or(-999), number);
    }

    // ValueAfterEquals keeps what follows the last "=", with spaces and CR LF trimmed, and returns
    // the whole text when there is no "=".
    void channelValue()
    {
        QCOMPARE(ValueAfterEquals("CH 1 =  23.5 \r\n"), QByteArray("23.5"));
        QCOMPARE(ValueAfterEquals("CH 1 = a=b"), QByteArray("b"));
        QCOMPARE(ValueAfterEquals("no equals"), QByteArray("no equals"));
    }

    // Words are split at runs of whitespace and control characters and at commas. Two commas in a
    // row hold an empty word, but spaces around a comma do not. Quotes group a word, a doubled
    // quote inside them is a literal quote, and an unclosed quote runs to the end. Fewer than
    // three words gives an empty result.
    void thirdWord_data()
    {
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("word");
        QTest::newRow("spaces") << "Velox CPU VX200 fw 1.2"
                                << "VX200";
        QTest::newRow("runs of spaces and controls") << "  Velox \t CPU\r\nVX200  "
                                                     << "VX200";
        QTest::newRow("commas") << "Velox,CPU , VX200,x"
                                << "VX200";
        QTest::newRow("two commas hold an empty word") << "Velox,,VX200"
                                                       << "VX200";
        QTest::newRow("two commas: the empty word third") << "Velox,CPU,,VX200"
                                                          << "";
        QTest::newRow("quoted") << "Velox \"CPU, type\" \"VX 200\" fw"
                                << "VX 200";
        QTest::newRow("quote inside quotes") << "a b \"say \"\"hi\"\"\""
                                             << "say \"hi\"";
        QTest::newRow("unclosed quote") << "a b \"c d"
                                        << "c d";
        QTest::newRow("two words") << "Velox CPU"
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
        // Only whitespace and commas split words; the semicolon stays inside "c;d".
        QTest::newRow("semicolon is no separator") << "a b c;d e"
                                                   << "c;d";
    }
    void thirdWord()
    {
        QFETCH(QString, info);
        QFETCH(QString, word);
        QCOMPARE(ThirdWord(info), word);
    }

    // Each datagram starts with a three-byte head and 16 filler bytes, and the information begins
    // after these 19 bytes. It ends at the first zero byte and is cut at 63 bytes, so 19 + 70 = 89
    // bytes yield 63 'i'. Four bytes are accepted with no information, while three are refused.
    void discoveryAnswers_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("info");
        const QByteArray head = QByteArray::fromHex("FE6402") + QByteArray(16, 'h');
        QTest::newRow("with information")
            << head + "Velox CPU" + QByteArray(60, '\0') << true << "Velox CPU";
        QTest::newRow("information of 63 bytes")
            << head + QByteArray(70, 'i') << true << QString(63, 'i');
        QTest::newRow("length 83: no information")
            << QByteArray::fromHex("FE5302") + QByteArray(16, 'h') + "Velox" << true << "";
        QTest::newRow("length 4, short") << QByteArray::fromHex("FE040200") << true << "";
        QTest::newRow("length 3") << QByteArray::fromHex("FE030200") << false << "";
        QTest::newRow("not FE") << QByteArray::fromHex("FD640200") << false << "";
        QTest::newRow("not 02") << QByteArray::fromHex("FE640300") << false << "";
        QTest::newRow("three bytes") << QByteArray::fromHex("FE6402") << false << "";
    }
    void discoveryAnswers()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, taken);
        QFETCH(QString, info);
        QCOMPARE(IsDiscoveryAnswer(datagram), taken);
        // InformationText is checked only on datagrams IsDiscoveryAnswer accepts.
        if (taken)
            QCOMPARE(InformationText(datagram), info);
    }

    // Line joins the IP, the MAC only when present, the type and the information with ';', with no
    // escaping. The last two rows therefore put semicolons inside the type "d;e" and make a type
    // look like a MAC. Parse must still rebuild the same entry.
    void entryLines_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("line");
        QTest::newRow("with MAC") << "10.0.0.5"
                                  << "02:5A:11:22:33:44"
                                  << "Velox CPU VX200"
                                  << "10.0.0.5;02:5A:11:22:33:44;VX200;Velox CPU VX200";
        QTest::newRow("without MAC") << "10.0.0.5"
                                     << ""
                                     << "Velox CPU VX200"
                                     << "10.0.0.5;VX200;Velox CPU VX200";
        QTest::newRow("no information") << "10.0.0.5"
                                        << "02:5A:11:22:33:44"
                                        << ""
                                        << "10.0.0.5;02:5A:11:22:33:44;;";
        QTest::newRow("semicolons in the information") << "10.0.0.5"
                                                       << ""
                                                       << "a;b c; d;e f"
                                                       << "10.0.0.5;d;e;a;b c; d;e f";
        QTest::newRow("third word like a MAC") << "10.0.0.5"
                                               << ""
                                               << "a b 02:5A:11:22:33:44"
                                               << "10.0.0.5;02:5A:11:22:33:44;a b "
                                                  "02:5A:11:22:33:44";
    }
    void entryLines()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(QString, info);
        QFETCH(QString, line);
        // The type is derived with ThirdWord, so the rows only need to give the information.
        const DiscoveryEntry e{ip, mac, ThirdWord(info), info};
        QCOMPARE(e.Line(), line);
        // Checks the round trip: the parsed line must compare equal to the entry it came from.
        QCOMPARE(DiscoveryEntry::Parse(line), e);
    }
};

// No window is needed, since only byte and text handling is tested.
QTEST_GUILESS_MAIN(TestControllerAnswers)
#include "tst_controlleranswers.moc"
