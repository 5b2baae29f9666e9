/*
 * Checks the sender's text helpers without any window. It covers how typed text with backslash
 * escapes becomes datagram bytes, and how the command history is capped, kept free of duplicates,
 * loaded and saved as Latin-1 lines. It also covers how a send log line and a subnet broadcast
 * address are built from their parts. Each test compares fixed inputs with the exact bytes or
 * strings expected.
 */
#include "sender/PacketText.h"
#include "sender/SendHistory.h"
#include "sender/SendLog.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPacketText : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << "hello" << QByteArray("hello");
        QTest::newRow("modbus request")
            << "\\x01\\x03\\x00\\x00\\x00\\x01" << QByteArray("\x01\x03\x00\x00\x00\x01", 6);
        // \n in either case gives CR LF, two bytes, while \r and \t give one byte each.
        QTest::newRow("new line, both cases") << "a\\nb\\N" << QByteArray("a\r\nb\r\n");
        QTest::newRow("return and tab") << "\\r\\R\\t\\T" << QByteArray("\r\r\t\t");
        // \x takes at most two hex digits. One digit followed by a non-digit ends early, no digit
        // drops the escape, and a third digit is plain text.
        QTest::newRow("one digit then a letter") << "\\x4g" << QByteArray("\x04g");
        QTest::newRow("no digit") << "\\xg" << QByteArray("g");
        QTest::newRow("two digits at most") << "\\x123"
                                            << QByteArray("\x12"
                                                          "3");
        QTest::newRow("upper-case X and digits") << "\\XaF\\xFf" << QByteArray("\xAF\xFF");
        QTest::newRow("x at the end") << "ab\\x" << QByteArray("ab");
        // A backslash with nothing after it yields nothing, like \x with no digits.
        QTest::newRow("trailing backslash") << "ab\\" << QByteArray("ab");
        QTest::newRow("doubled backslash") << "a\\\\b" << QByteArray("a\\b");
        // Only the escapes above mean anything. Any other backslash pair, \0 included, keeps just
        // its second character.
        QTest::newRow("backslash zero is the digit") << "\\0" << QByteArray("0");
        QTest::newRow("other escapes stand for themselves") << "\\q\\\"" << QByteArray("q\"");
        QTest::newRow("escaped byte not touched by later text") << "\\xC3\\xA9e"
                                                                << QByteArray("\xC3\xA9"
                                                                              "e");
        QTest::newRow("latin-1 character") << QString::fromUtf8("é") << QByteArray("\xE9");
        // Characters outside Latin-1 become one '?' each. The emoji, two UTF-16 units, still gives
        // a single '?'.
        QTest::newRow("beyond latin-1") << QString::fromUtf8("ř€😀") << QByteArray("???");
        QTest::newRow("empty") << "" << QByteArray();
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ParsePacketText(text), bytes);
    }

    void historyKeepsThirtyAndNoDuplicates()
    {
        QStringList h;
        // The newest entry comes first. After 35 adds the list holds cmd 34 down to cmd 5, and the
        // five oldest are gone.
        for (int i = 0; i < 35; ++i)
            TSendHistory::Add(h, QStringLiteral("cmd %1").arg(i));
        QCOMPARE(h.size(), 30);
        QCOMPARE(h.first(), QStringLiteral("cmd 34"));
        QCOMPARE(h.last(), QStringLiteral("cmd 5"));
        QVERIFY(!TSendHistory::Add(h, "CMD 20")); // present in another case: stays where it is
        // cmd 20 sits at 34 − 20 = 14, where it was before the refused add.
        QCOMPARE(h.indexOf("cmd 20"), 14);
        QCOMPARE(h.size(), 30);
    }

    void historyFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("command.hst");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Lines alternate between CRLF and LF endings. Both are split, and only the first 30
            // of the 40 lines are loaded.
            for (int i = 1; i <= 40; ++i)
                f.write(QByteArray("line ") + QByteArray::number(i) + (i % 2 ? "\r\n" : "\n"));
        }
        const QStringList loaded = TSendHistory::Load(file);
        QCOMPARE(loaded.size(), 30);
        QCOMPARE(loaded.first(), QStringLiteral("line 1"));
        QCOMPARE(loaded.last(), QStringLiteral("line 30"));

        QVERIFY(TSendHistory::Save(file, {QString::fromUtf8("\\x01é"), "", "ř"}));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Saved as Latin-1 with CRLF after each entry: é becomes one byte, the empty entry an
        // empty line, and ř a '?', which loads back as '?'.
        QCOMPARE(f.readAll(), QByteArray("\\x01\xE9\r\n\r\n?\r\n"));
        QCOMPARE(TSendHistory::Load(file), (QStringList{QString::fromUtf8("\\x01é"), "", "?"}));

        // A missing file loads as an empty list, and a save into a folder that does not exist
        // reports failure.
        QVERIFY(TSendHistory::Load(dir.filePath("missing.hst")).isEmpty());
        QVERIFY(!TSendHistory::Save(dir.filePath("no/such/folder.hst"), {"x"}));
    }

    void historySavedAsAnOrdinaryUser_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(SaveTargetCases)); ++i)
            QTest::newRow(SaveTargetCases[i].Name) << i;
    }
    void historySavedAsAnOrdinaryUser()
    {
        QFETCH(int, index);
        QTemporaryDir dir;
        // The earlier content is longer than the expected result, "new" with CRLF, so the
        // comparison sees whether the old text is fully replaced.
        CheckSaveAsUnprivilegedUser(
            dir.path(), SaveTargetCases[index], "command.hst", "older\r\nand longer\r\nhistory\r\n",
            "new\r\n", [](const QString &file) { return TSendHistory::Save(file, {"new"}); });
    }

    void logLineAndSubnetGuess()
    {
        const QDateTime t(QDate(2026, 3, 9), QTime(14, 5, 9));
        // Each byte is written as two upper-case hex digits, separated by spaces. Before them come
        // the day.month.year date, with no leading zero on day or month, and the dotted time.
        QCOMPARE(SendLogLine(t, "192.168.1.20", "58000", QByteArray("\x01\x03\x84\x0A", 4)),
                 QStringLiteral("{9.3.2026 14.05.09 192.168.1.20:58000} 01 03 84 0A"));
        // With no data, the space after the closing brace is still there.
        QCOMPARE(SendLogLine(t, "h", "1", QByteArray()),
                 QStringLiteral("{9.3.2026 14.05.09 h:1} "));
        // The last dotted part is replaced with 255. Text with no dots, or empty text, gives just
        // 255.
        QCOMPARE(SubnetBroadcastOf("192.168.1.17"), QStringLiteral("192.168.1.255"));
        QCOMPARE(SubnetBroadcastOf("nodots"), QStringLiteral("255"));
        QCOMPARE(SubnetBroadcastOf(""), QStringLiteral("255"));
    }
};

QTEST_GUILESS_MAIN(TestPacketText)
#include "tst_packettext.moc"
