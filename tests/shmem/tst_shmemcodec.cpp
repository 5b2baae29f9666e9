// The shared memory window's rules without a window: decoding, encoding, datagrams, editing
// rules and table files.
#include "shmem/SHMemCodec.h"
#include "shmem/SHMemRules.h"
#include "shmem/SHMemTableFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace SHMem;

namespace {

// Turns hex text into bytes; QByteArray::fromHex skips characters that are not hex digits, so the
// datagram rows further down may group their bytes with spaces.
QByteArray Hex(const char *Text)
{
    return QByteArray::fromHex(Text);
}

// An image with Bytes at Offset.
QByteArray ImageWith(int Offset, const QByteArray &Bytes)
{
    // Starts from ImageSize zero bytes so every decode sees a full image; replace() overwrites in
    // place only while Offset plus the byte count stays within ImageSize, otherwise the array
    // would grow, which is why decodesEachType trims the bytes first.
    QByteArray image(ImageSize, '\0');
    image.replace(Offset, Bytes.size(), Bytes);
    return image;
}

// A read row: name, address, type, size, endian, read value.
QStringList Row(const QString &Address, const QString &Type, const QString &Size,
                const QString &Endian = QStringLiteral("LITTLE"), const QString &Value = {})
{
    // The name cell is always "v", since none of the rules tested here read it.
    return {QStringLiteral("v"), Address, Type, Size, Endian, Value};
}

} // namespace

// Each test with a _data twin is data-driven: the _data slot declares columns and adds named rows,
// and the test slot runs once per row, reading that row's values with QFETCH.
class TestSHMemCodec : public QObject
{
    Q_OBJECT
private slots:
    void decodesEachType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("big");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        // Keeps each case on one line; the loop below turns the C strings into the typed columns.
        struct Case
        {
            const char *Name, *Type;
            int Address, Size;
            bool Big;
            const char *Bytes, *Locale, *Shown;
        };
        // Worked example: e8 03 00 00 read little-endian is 0x000003e8 = 1000; read big-endian it
        // is 0xe8030000, which as a signed 32-bit value is -402456576. At the end of the image a
        // DINT at 3067 decodes while one at 3068 gives "0", yet a BYTE at 3071 still reads. For
        // the STRING at 100 with size 10 the text is the size - 6 = 4 bytes from offset 5, "abcd",
        // and the byte at offset 9 is not read.
        const Case cases[] = {
            {"DINT 1000, little-endian", "DINT", 16, 4, false, "e8030000", "C", "1000"},
            {"DINT, the same bytes big-endian", "DINT", 16, 4, true, "e8030000", "C", "-402456576"},
            {"type in lower case", "dint", 16, 4, false, "e8030000", "C", "1000"},
            {"BYTE ignores its size", "BYTE", 7, 0, false, "ff", "C", "255"},
            {"BYTE reads the image's last byte", "BYTE", 3071, 1, false, "2a", "C", "42"},
            {"INT negative", "INT", 2, 2, false, "feff", "C", "-2"},
            {"INT big-endian", "INT", 2, 2, true, "0102", "C", "258"},
            {"UINT", "UINT", 2, 2, false, "feff", "C", "65534"},
            {"UDINT above 2^31", "UDINT", 8, 4, false, "00000080", "C", "2147483648"},
            {"REAL 1.5", "REAL", 8, 4, false, "0000c03f", "C", "1.5"},
            {"REAL 1.5 big-endian", "REAL", 8, 4, true, "3fc00000", "C", "1.5"},
            {"REAL 0.1 shows its single precision", "REAL", 8, 4, false, "cdcccc3d", "C",
             "0.100000001490116"},
            {"REAL with a decimal comma", "REAL", 8, 4, false, "0000c03f", "de_DE", "1,5"},
            {"REAL with the Arabic separator", "REAL", 8, 4, false, "0000c03f", "ar_EG",
             "1\u066b5"},
            {"integers keep plain digits", "DINT", 16, 4, false, "e8030000", "ar_EG", "1000"},
            {"STRING from offset 5, size - 6 bytes", "STRING", 100, 10, false,
             "0a000300ff6162636465", "C", "abcd"},
            {"STRING ends at a zero byte", "STRING", 100, 12, false, "0c000300ff6162006465667a",
             "C", "ab"},
            {"STRING too small", "STRING", 100, 6, false, "0600000061", "C", ""},
            {"STRING beyond 3071", "STRING", 3000, 72, false, "00", "C", ""},
            {"DINT whose size is not 4", "DINT", 16, 2, false, "e8030000", "C", "0"},
            {"DINT reaching 3072", "DINT", 3068, 4, false, "01010101", "C", "0"},
            {"DINT ending at 3071", "DINT", 3067, 4, false, "01000000", "C", "1"},
            {"INT beyond the image", "INT", 5000, 2, false, "", "C", "0"},
            {"BYTE beyond the image", "BYTE", 3072, 1, false, "", "C", "0"},
        };
        // For addresses at or past ImageSize the bytes column is left empty, and the test then
        // uses an all-zero image instead of placing bytes.
        for (const Case &c : cases)
            QTest::newRow(c.Name) << c.Type << c.Address << c.Size << c.Big
                                  << (c.Address < ImageSize ? Hex(c.Bytes) : QByteArray())
                                  << c.Locale << QString::fromUtf8(c.Shown);
    }
    void decodesEachType()
    {
        QFETCH(QString, type);
        QFETCH(int, address);
        QFETCH(int, size);
        QFETCH(bool, big);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        // left() trims bytes that would run past the image so ImageWith never lengthens it; at
        // address 3068 the four bytes still fit exactly.
        const QByteArray image = address < ImageSize
                                     ? ImageWith(address, bytes.left(ImageSize - address))
                                     : QByteArray(ImageSize, '\0');
        // The locale only shapes REAL output, picking the decimal separator as in "1,5" under
        // de_DE, while the integer cases keep plain digits even under ar_EG.
        QCOMPARE(DecodeVariable(type, address, size, big, image, QLocale(locale)), shown);
    }

    // std::nullopt stands for a cell left as it is, the "-" marker in rangeRules_data, as opposed
    // to an empty string, which empties the cell.
    void unknownTypeLeavesTheCell()
    {
        const QByteArray image(ImageSize, '\0');
        QCOMPARE(DecodeVariable("LREAL", 0, 8, false, image, QLocale::c()), std::nullopt);
        // Start 0 and length 0 mean every row is refreshed, so only the unknown type "WORD" keeps
        // this row from being decoded.
        QCOMPARE(RefreshedReadValue(Row("0", "WORD", "2"), image, 0, 0, QLocale::c()),
                 std::nullopt);
    }

    // With a non-zero length a row is decoded only when all its bytes lie inside start to start +
    // length - 1; otherwise its value is emptied. Example: address 18 with size 4 covers 18 to 21,
    // but the range 16 with length 4 covers 16 to 19, so the result is "". An empty address, and
    // with length 0 an address or size that is no number, leave the cell alone.
    void rangeRules_data()
    {
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("result"); // "-" for a cell left as it is
        const QStringList dint16 = Row("16", "DINT", "4");
        QTest::newRow("inside the range") << dint16 << 16 << 4 << "1000";
        QTest::newRow("address 100, outside") << Row("100", "DINT", "4") << 16 << 4 << "";
        QTest::newRow("address 18, size 4: not wholly inside")
            << Row("18", "DINT", "4") << 16 << 4 << "";
        QTest::newRow("length 0 refreshes every row") << dint16 << 0 << 0 << "1000";
        QTest::newRow("no address: left alone") << Row("", "DINT", "4") << 16 << 4 << "-";
        QTest::newRow("address no number, range: emptied")
            << Row("x", "DINT", "4") << 16 << 4 << "";
        QTest::newRow("address no number, length 0: left alone")
            << Row("x", "DINT", "4") << 0 << 0 << "-";
        QTest::newRow("size missing, length 0: left alone")
            << Row("16", "DINT", "") << 0 << 0 << "-";
        // The endian cell is compared in any letter case, so "big" reads the bytes big-endian.
        QTest::newRow("big-endian by any letter case")
            << Row("16", "DINT", "4", "big") << 0 << 0 << "-402456576";
        // The Arabic-Indic digits one and six parse as address 16, where the value lies in the
        // image.
        QTest::newRow("address in Arabic-Indic digits")
            << Row(QString::fromUtf8("\u0661\u0666"), "DINT", "4") << 0 << 0 << "1000";
    }
    void rangeRules()
    {
        QFETCH(QStringList, row);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, result);
        // Every row reads the same image: 1000 as a little-endian DINT at address 16.
        const QByteArray image = ImageWith(16, Hex("e8030000"));
        // The Arabic Egypt locale is used throughout, so the Arabic-Indic address parses while
        // decoded integers still come out as plain digits.
        const std::optional<QString> got = RefreshedReadValue(
            row, image, quint16(start), quint16(length), QLocale(QLocale::Arabic, QLocale::Egypt));
        if (result == QLatin1String("-"))
            QCOMPARE(got, std::nullopt);
        else
            QCOMPARE(got, result);
    }

    // An integer outside its type's range gives zero bytes (DINT 2147483648, BYTE 300), except
    // INT, which keeps its low 16 bits: 40000 = 0x9c40, written 40 9c. A size that does not match
    // the type, an unknown type or text that is no number gives that many zero bytes. A STRING is
    // a 16-bit size, a 16-bit text length, the Latin-1 text and a zero byte: "abc" with size 80 is
    // 50 00, 03 00, 61 62 63, 00; a character outside Latin-1 becomes 0x3f.
    void encodesValues_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("big");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("bytes");
        struct Case
        {
            const char *Name, *Type;
            int Size;
            const char *Text;
            bool Big;
            const char *Locale, *Bytes;
        };
        // REAL 1.5 is 0x3fc00000 and -1.5 is 0xbfc00000. The negative ar_EG DINT is a leading
        // Arabic letter mark, a minus, the digits 7 and 0, a group separator and three 0s, i.e.
        // -70000 = 0xfffeee90, written little-endian as 90 ee fe ff. A point is also taken as the
        // decimal separator under de_DE.
        const Case cases[] = {
            {"DINT 1000", "DINT", 4, "1000", false, "C", "e8030000"},
            {"DINT -1 big-endian", "DINT", 4, "-1", true, "C", "ffffffff"},
            {"DINT beyond 32 bits", "DINT", 4, "2147483648", false, "C", "00000000"},
            {"UDINT takes its whole range", "UDINT", 4, "2147483648", false, "C", "00000080"},
            {"UDINT 4294967295", "UDINT", 4, "4294967295", true, "C", "ffffffff"},
            {"UDINT beyond 32 bits", "UDINT", 4, "4294967296", false, "C", "00000000"},
            {"INT 40000 keeps its low 16 bits", "INT", 2, "40000", false, "C", "409c"},
            {"UINT big-endian", "UINT", 2, "258", true, "C", "0102"},
            {"BYTE 300 does not fit", "BYTE", 1, "300", false, "C", "00"},
            {"BYTE 255", "BYTE", 1, "255", false, "C", "ff"},
            {"BYTE of size 3", "BYTE", 3, "7", false, "C", "070000"},
            {"BYTE of size 0", "BYTE", 0, "7", false, "C", ""},
            {"REAL 1.5", "REAL", 4, "1.5", false, "C", "0000c03f"},
            {"REAL 1.5 big-endian", "REAL", 4, "1.5", true, "C", "3fc00000"},
            {"REAL typed with a decimal comma", "REAL", 4, "1,5", false, "de_DE", "0000c03f"},
            {"REAL typed with a point under de_DE", "REAL", 4, "1.5", false, "de_DE", "0000c03f"},
            {"REAL in Arabic-Indic digits", "REAL", 4, "\u0661\u066b\u0665", false, "ar_EG",
             "0000c03f"},
            {"REAL as the table shows it under ar_EG", "REAL", 4, "1\u066b5", false, "ar_EG",
             "0000c03f"},
            {"REAL negative as ar_EG writes it", "REAL", 4, "\u061c-\u0661\u066b\u0665", false,
             "ar_EG", "0000c0bf"},
            {"DINT negative as ar_EG writes it", "DINT", 4,
             "\u061c-\u0667\u0660\u066c\u0660\u0660\u0660", false, "ar_EG", "90eefeff"},
            {"REAL that is no number", "REAL", 4, "abc", false, "C", "00000000"},
            {"INT typed in Arabic-Indic digits", "INT", 2, "\u0661\u0660\u0660\u0660", false,
             "ar_EG", "e803"},
            {"size that does not match", "DINT", 2, "1000", false, "C", "0000"},
            {"no such type", "WORD", 3, "1", false, "C", "000000"},
            {"STRING abc, size 80", "STRING", 80, "abc", false, "C", "5000030061626300"},
            {"STRING big-endian", "STRING", 80, "abc", true, "C", "0050000361626300"},
            {"STRING beyond Latin-1", "STRING", 80, "a\u20ac", false, "C", "50000200613f00"},
        };
        // QString::fromUtf8 keeps the non-ASCII characters of the text column intact.
        for (const Case &c : cases)
            QTest::newRow(c.Name) << c.Type << c.Size << QString::fromUtf8(c.Text) << c.Big
                                  << c.Locale << Hex(c.Bytes);
    }
    void encodesValues()
    {
        QFETCH(QString, type);
        QFETCH(int, size);
        QFETCH(QString, text);
        QFETCH(bool, big);
        QFETCH(QString, locale);
        QFETCH(QByteArray, bytes);
        // Both sides are compared as hex so a failure prints readable bytes.
        QCOMPARE(EncodeValue(type, size, text, big, QLocale(locale)).toHex(), bytes.toHex());
    }

    // A write datagram is the sender's six-byte MAC, the address and the byte count as
    // little-endian 16-bit numbers, the encoded value and a two-byte trailer. For the DINT: 64 00
    // is 100, 04 00 is 4, e8 03 00 00 is 1000. For the STRING, c8 00 is 200 and 08 00 is 8, the
    // length of the encoded "abc", not the variable's size of 80.
    void datagramsOfTheExamples_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("DINT 1000 at 100")
            << "DINT" << 100 << 4 << "1000" << Hex("001122334455640004 00e80300005c81");
        QTest::newRow("STRING abc at 200")
            << "STRING" << 200 << 80 << "abc" << Hex("001122334455c8000800500003006162 6300bea5");
    }
    void datagramsOfTheExamples()
    {
        QFETCH(QString, type);
        QFETCH(int, address);
        QFETCH(int, size);
        QFETCH(QString, text);
        QFETCH(QByteArray, datagram);
        const QByteArray mac = HardwareAddressBytes("00:11:22:33:44:55");
        // Both examples must pass the write rules; an empty string means no refusal.
        QCOMPARE(WriteRangeError(1, type, address, size, text), QString());
        const QByteArray value = EncodeValue(type, size, text, false, QLocale::c());
        // toHex(' ') separates the bytes with spaces so a mismatch is easy to locate.
        QCOMPARE(WriteDatagram(mac, quint16(address), value).toHex(' '), datagram.toHex(' '));
    }

    // Colons or dashes and either letter case are accepted. Text that is no MAC, an empty string
    // and an address whose first four bytes are zero all give six zero bytes, the last even though
    // its final two bytes are not zero.
    void hardwareAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("colons") << "02:5A:11:22:33:44" << Hex("025a11223344");
        QTest::newRow("dashes, lower case") << "00-1a-2b-3c-4d-5e" << Hex("001a2b3c4d5e");
        QTest::newRow("first four bytes zero") << "00:00:00:00:12:34" << Hex("000000000000");
        QTest::newRow("no address") << "10.77.0.1" << Hex("000000000000");
        QTest::newRow("empty") << "" << Hex("000000000000");
    }
    void hardwareAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(HardwareAddressBytes(text), bytes);
    }

    // address + size may be at most 3071: 3067 + 4 is accepted, while 3068 + 4 and a BYTE at 3071
    // are refused, as is 3000 + 80. A STRING must also hold its encoded text: "abc" needs 2 + 2 +
    // 3 + 1 = 8 bytes, so size 8 fits and size 7 is refused.
    void writesStayInsideTheImageAndTheVariable_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("DINT ending at 3071") << "DINT" << 3067 << 4 << "1" << false;
        QTest::newRow("DINT reaching 3072") << "DINT" << 3068 << 4 << "1" << true;
        QTest::newRow("BYTE at 3071") << "BYTE" << 3071 << 1 << "1" << true;
        QTest::newRow("a size far beyond the image") << "BYTE" << 0 << 100000 << "1" << true;
        QTest::newRow("STRING that fits its size") << "STRING" << 0 << 8 << "abc" << false;
        QTest::newRow("STRING longer than its size") << "STRING" << 0 << 7 << "abc" << true;
        QTest::newRow("STRING variable beyond 3071") << "STRING" << 3000 << 80 << "a" << true;
    }
    void writesStayInsideTheImageAndTheVariable()
    {
        QFETCH(QString, type);
        QFETCH(int, address);
        QFETCH(int, size);
        QFETCH(QString, text);
        QFETCH(bool, refused);
        // The first argument is the row number used in the message, so every refusal here starts
        // with "Row 3".
        const QString error = WriteRangeError(3, type, address, size, text);
        QCOMPARE(!error.isEmpty(), refused);
        if (refused)
            QVERIFY2(error.startsWith("Row 3 is not written: "), qPrintable(error));
    }

    // WholeNumber gives -1 for empty text, letters, a decimal and 4294967296 = 2^32; spaces around
    // the digits are allowed, and Arabic-Indic digits count under the Arabic locale.
    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "3071" << qint64(3071);
        QTest::newRow("spaces") << " 12 " << qint64(12);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("text") << "abc" << qint64(-1);
        QTest::newRow("decimal") << "1.5" << qint64(-1);
        QTest::newRow("beyond 32 bits") << "4294967296" << qint64(-1);
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0663\u0660") << qint64(30);
    }
    void wholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(WholeNumber(text, QLocale(QLocale::Arabic, QLocale::Egypt)), value);
    }

    // TypeNames fixes the order of the type list; SizeOfType still matches the lowered names and
    // gives std::nullopt for an unknown type.
    void typeSizes()
    {
        QCOMPARE(TypeNames(),
                 (QStringList{"BYTE", "INT", "UINT", "DINT", "UDINT", "REAL", "STRING"}));
        const int sizes[] = {1, 2, 2, 4, 4, 4, 80};
        for (int i = 0; i < 7; ++i)
            QCOMPARE(SizeOfType(TypeNames()[i].toLower()), sizes[i]);
        QCOMPARE(SizeOfType("WORD"), std::nullopt);
        QCOMPARE(EndianNames(), (QStringList{"LITTLE", "BIG"}));
    }

    // Choosing a type sets the size to that type's size and the endian to LITTLE only when it is
    // empty; an unknown type keeps the size but still fills the endian, and emptying the type
    // changes nothing else.
    void choosingATypeFillsSizeAndEndian_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("REAL") << Row("0", "", "", "") << "REAL" << Row("0", "REAL", "4", "LITTLE");
        QTest::newRow("STRING") << Row("0", "", "", "") << "STRING"
                                << Row("0", "STRING", "80", "LITTLE");
        QTest::newRow("endian kept")
            << Row("0", "", "", "BIG") << "int" << Row("0", "int", "2", "BIG");
        QTest::newRow("no such type: size kept")
            << Row("0", "", "7", "") << "WORD" << Row("0", "WORD", "7", "LITTLE");
        QTest::newRow("emptied: nothing else")
            << Row("0", "INT", "2", "") << "" << Row("0", "", "2", "");
    }
    void choosingATypeFillsSizeAndEndian()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, type);
        QFETCH(QStringList, after);
        // ApplyEdit changes the row in place, so before itself is compared with the expected row.
        ApplyEdit(before, ColType, type);
        QCOMPARE(before, after);
    }

    // Read table: name, address, type and endian open, Read Value never, and Size only for the
    // exact upper-case "STRING", unlike SizeOfType, which accepts lower case. Write table: columns
    // open one after another, the type once there is an address, the endian once there is a size,
    // the value once there is an endian; Size again only for STRING, and the seventh column never.
    void editingRules_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<QList<bool>>("editable"); // per column
        QTest::newRow("read, empty row")
            << false << Row("", "", "", "") << QList<bool>{true, true, true, false, true, false};
        QTest::newRow("read, STRING row") << false << Row("0", "STRING", "80")
                                          << QList<bool>{true, true, true, true, true, false};
        QTest::newRow("read, string in lower case: size fixed")
            << false << Row("0", "string", "80")
            << QList<bool>{true, true, true, false, true, false};
        QTest::newRow("write, empty row")
            << true << Row("", "", "", "")
            << QList<bool>{true, true, false, false, false, false, false};
        QTest::newRow("write, address only")
            << true << Row("5", "", "", "")
            << QList<bool>{true, true, true, false, false, false, false};
        QTest::newRow("write, size without endian")
            << true << Row("5", "INT", "2", "")
            << QList<bool>{true, true, true, false, true, false, false};
        QTest::newRow("write, complete row")
            << true << Row("5", "STRING", "80", "BIG")
            << QList<bool>{true, true, true, true, true, true, false};
    }
    void editingRules()
    {
        QFETCH(bool, write);
        QFETCH(QStringList, row);
        QFETCH(QList<bool>, editable);
        for (int c = 0; c < editable.size(); ++c)
            QVERIFY2((write ? WriteCellEditable(row, c) : ReadCellEditable(row, c)) == editable[c],
                     qPrintable(QStringLiteral("column %1").arg(c)));
        // For these rows a write row counts as complete exactly when its endian cell is filled.
        if (write)
            QCOMPARE(WriteRowComplete(row), !row[ColEndian].isEmpty());
    }

    // Only the exact upper-case ".CSV" selects CSV; every other name, lower-case ".csv" included,
    // gets the cell format.
    void formatByExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("csv");
        QTest::newRow("upper-case CSV") << "/t/table.CSV" << true;
        QTest::newRow("lower-case csv") << "/t/table.csv" << false;
        QTest::newRow("mixed case") << "/t/table.Csv" << false;
        QTest::newRow("txt") << "/t/table.txt" << false;
        QTest::newRow("none") << "/t/table" << false;
    }
    void formatByExtension()
    {
        QFETCH(QString, name);
        QFETCH(bool, csv);
        QCOMPARE(SHMemTableFile::FormatFor(name) == SHMemTableFile::Format::Csv, csv);
    }

    void filesRoundTrip_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("CSV") << int(SHMemTableFile::Format::Csv);
        QTest::newRow("cell file") << int(SHMemTableFile::Format::Cells);
    }
    // The format comes from the data column, not from the ".any" extension. The table holds a
    // comma, quotes, CR LF, a tab, a backslash, an empty row and non-ASCII text plus 30 plain
    // rows, 35 in all, and both formats must give it back unchanged.
    void filesRoundTrip()
    {
        QFETCH(int, format);
        const auto kind = SHMemTableFile::Format(format);
        SHMemTableFile::Rows table{
            {"Variable Name", "Address", "Data Type", "Size", "Endian", "Read Value"},
            {"a,b", "1", "INT", "2", "LITTLE", "say \"hi\""},
            {"two\r\nlines", "", "", "", "", "tab\there\\"},
            {"", "", "", "", "", ""},
            {QString::fromUtf8("Čeština €"), "3071", "BYTE", "1", "BIG", "255"},
        };
        for (int i = 0; i < 30; ++i)
            table << QStringList{
                QStringLiteral("row %1").arg(i), QString::number(i), "BYTE", "1", "LITTLE", ""};
        QTemporaryDir dir;
        const QString path = dir.filePath("t.any");
        // Removing first makes sure Save creates the file itself.
        QFile::remove(path);
        QString error;
        QVERIFY2(SHMemTableFile::Save(path, kind, table, &error), qPrintable(error));
        QCOMPARE(SHMemTableFile::Load(path, kind, &error), table);
        // Saving again replaces the file.
        table.resize(2);
        // Two rows after 35 means any leftover of the longer file would show up in the load.
        QVERIFY(SHMemTableFile::Save(path, kind, table, &error));
        QCOMPARE(SHMemTableFile::Load(path, kind, &error), table);
    }

    // Rows end in CR LF; a cell with a comma or a quote is quoted with each quote doubled, and
    // other cells stay bare.
    void csvAsWritten()
    {
        const QByteArray csv = SHMemTableFile::ToCsv({{"Name", "Address"}, {"a,b", "say \"hi\""}});
        QCOMPARE(csv, QByteArray("Name,Address\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n"));
    }

    // Files from other tools: line feeds alone also end rows, the last row needs no break, an
    // empty line is one row with one empty cell, an unclosed quote takes the rest of the data,
    // bytes that are not UTF-8 are read as ISO-8859-1 (0xe8 is è), and a UTF-8 byte-order mark is
    // dropped.
    void csvFromElsewhere_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<SHMemTableFile::Rows>("rows");
        QTest::newRow("line feeds only")
            << QByteArray("a,b\nc,d\n") << SHMemTableFile::Rows{{"a", "b"}, {"c", "d"}};
        QTest::newRow("no break at the end")
            << QByteArray("a,b\r\nc") << SHMemTableFile::Rows{{"a", "b"}, {"c"}};
        QTest::newRow("an empty line is a row")
            << QByteArray("a\r\n\r\nb\r\n") << SHMemTableFile::Rows{{"a"}, {""}, {"b"}};
        QTest::newRow("a quote left open runs to the end")
            << QByteArray("a,\"b\r\nc") << SHMemTableFile::Rows{{"a", "b\r\nc"}};
        QTest::newRow("ISO-8859-1 from an older tool")
            << QByteArray("\xe8\x65,x\r\n") << SHMemTableFile::Rows{{QString::fromUtf8("èe"), "x"}};
        QTest::newRow("UTF-8 with a byte-order mark")
            << QByteArray("\xef\xbb\xbf\xc3\xa8,x\r\n")
            << SHMemTableFile::Rows{{QString::fromUtf8("è"), "x"}};
    }
    void csvFromElsewhere()
    {
        QFETCH(QByteArray, data);
        QFETCH(SHMemTableFile::Rows, rows);
        QCOMPARE(SHMemTableFile::FromCsv(data), rows);
    }

    // FromCells needs the cell file's header line: CSV and empty data lack it, and the third case
    // has it but follows it with the escape \q.
    void notACellFile_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("CSV") << QByteArray("Variable Name,Address\r\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("broken escape") << QByteArray("Velox cell file 1\r\na\\qb\r\n");
    }
    void notACellFile()
    {
        QFETCH(QByteArray, data);
        QString error;
        QCOMPARE(SHMemTableFile::FromCells(data, &error), std::nullopt);
        // A refusal always comes with an error text.
        QVERIFY(!error.isEmpty());
    }

    // A missing file on load and a missing folder on save must both fail with an explanation in
    // error.
    void unreadableFilesSayWhy()
    {
        QTemporaryDir dir;
        QString error;
        QCOMPARE(
            SHMemTableFile::Load(dir.filePath("missing.CSV"), SHMemTableFile::Format::Csv, &error),
            std::nullopt);
        QVERIFY(!error.isEmpty());
        QVERIFY(!SHMemTableFile::Save(dir.filePath("no/such/folder/t.CSV"),
                                      SHMemTableFile::Format::Csv, {{"a"}}, &error));
        QVERIFY(!error.isEmpty());
    }
};

// No widgets are used, so a QCoreApplication without a GUI is enough.
QTEST_GUILESS_MAIN(TestSHMemCodec)
#include "tst_shmemcodec.moc"
