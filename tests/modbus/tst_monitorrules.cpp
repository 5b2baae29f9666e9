// The online monitor's rules without a window or a slave: the table's editing and pairing
// rules, the value codec, the settings format and how a pass makes rows into requests.
#include "modbus/MonitorCodec.h"
#include "modbus/MonitorPass.h"
#include "modbus/MonitorSettingsFile.h"
#include "modbus/MonitorTable.h"
#include "tests/modbus/MonitorTestRows.h"
#include "tests/support/TestEnvironment.h"

#include <QTest>

using namespace MonitorTable;

namespace {

// Formats each word as four upper-case hex digits and joins them with commas, so {0x5678, 0x1234}
// gives "5678,1234". This is the same shape Words parses, which lets the data tables write
// expected register contents as plain text.
QString Hex(const QList<quint16> &Words)
{
    QStringList parts;
    for (quint16 w : Words)
        parts << QString::asprintf("%04X", w);
    return parts.join(u',');
}

// Reverses Hex by splitting on commas and dropping empty parts, so an empty string gives an empty
// list. Each part is read as base 16, and toUInt returns 0 for a part it cannot parse, so such a
// part becomes a zero word instead of an error.
QList<quint16> Words(const QString &Hex)
{
    QList<quint16> words;
    for (const QString &w : Hex.split(u',', Qt::SkipEmptyParts))
        words << static_cast<quint16>(w.toUInt(nullptr, 16));
    return words;
}

// The UTF-8 byte order mark that a written settings file must begin with. Reading also accepts
// files without it.
const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

} // namespace

// Each private slot is one QtTest case. A slot ending in _data fills the rows that QFETCH hands to
// the slot of the same name, one run per row.
class TestMonitorRules : public QObject
{
    Q_OBJECT
private slots:
    // ---- the table ------------------------------------------------------------------------

    void dropDownOffers()
    {
        // The order matters as well as the contents, because the drop-down lists the types exactly
        // in this sequence.
        QCOMPARE(TypeOffers(),
                 (QStringList{"BIT", "INT", "UINT", "DINT", "UDINT", "LINT", "REAL", "DOUBLE"}));
        const QStringList bitAreas{"COILS (1)", "BITS (2)"};
        const QStringList registerAreas{"INPUT REG. (4)", "HOLDING REG. (3)"};
        // BIT is matched without regard to case. Every other type gets the register areas,
        // including an empty one and one not in the list, such as WORD.
        QCOMPARE(RegistryOffers("BIT"), bitAreas);
        QCOMPARE(RegistryOffers("bit"), bitAreas);
        for (const char *type : {"INT", "DOUBLE", "", "WORD"})
            QCOMPARE(RegistryOffers(type), registerAreas);
        const QStringList readOnly{"READ"}, both{"READ", "WRITE"};
        // The read-only areas BITS and INPUT REG. offer only READ, matched without regard to case.
        // Any other area, even an empty or unknown one, offers both choices.
        QCOMPARE(AccessOffers("BITS (2)"), readOnly);
        QCOMPARE(AccessOffers("input reg. (4)"), readOnly);
        for (const char *area : {"COILS (1)", "HOLDING REG. (3)", "", "MEMORY"})
            QCOMPARE(AccessOffers(area), both);
    }

    // Each expected string holds one letter per column, seven in all, giving whether that cell may
    // be edited for the access and run state of the row.
    void editableCells_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("editable"); // a letter per column 0..6: y or n
        // Column 0 is never editable. Columns 1 to 5 are editable only while the monitor is idle.
        // Column 6, the value, is editable only for WRITE rows, and this holds even while running.
        // The match on "write" ignores case, and an empty access behaves like READ.
        QTest::newRow("read, idle") << "READ" << false << "nyyyyyn";
        QTest::newRow("read, running") << "READ" << true << "nnnnnnn";
        QTest::newRow("write, idle") << "WRITE" << false << "nyyyyyy";
        QTest::newRow("write, running") << "write" << true << "nnnnnny";
        QTest::newRow("empty access, idle") << "" << false << "nyyyyyn";
        QTest::newRow("empty access, running") << "" << true << "nnnnnnn";
    }
    void editableCells()
    {
        QFETCH(QString, access);
        QFETCH(bool, running);
        QFETCH(QString, editable);
        const MonitorRow r = MakeRow("0", "INT", "HOLDING REG. (3)", access);
        QString seen;
        // The loop runs to ColumnCount, so if the column count changes, every string in
        // editableCells_data must change with it or the compare fails.
        for (int c = 0; c < ColumnCount; ++c)
            seen += CanEditCell(r, c, running) ? u'y' : u'n';
        QCOMPARE(seen, editable);
    }

    // Committing one of the two cells clears the other when the type and area no longer pair,
    // meaning BIT with a bit area, or any other type with a register area. A cell that already
    // pairs, or is already empty, is left as it is.
    void pairingOnCommit_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("committed");
        QTest::addColumn<QString>("typeAfter");
        QTest::addColumn<QString>("registryAfter");
        const QString coils = "COILS (1)", bits = "BITS (2)", input = "INPUT REG. (4)",
                      holding = "HOLDING REG. (3)";
        // Committing BIT to a row in a register area empties the area, but a bit area such as BITS
        // is kept. Committing a register type like REAL works the other way: it empties a bit area
        // and keeps a register one.
        QTest::newRow("BIT empties a register area") << int(TypeColumn) << "INT" << input << "BIT"
                                                     << "BIT"
                                                     << "";
        QTest::newRow("BIT empties an empty area") << int(TypeColumn) << ""
                                                   << ""
                                                   << "BIT"
                                                   << "BIT"
                                                   << "";
        QTest::newRow("BIT keeps a bit area") << int(TypeColumn) << "INT" << bits << "BIT"
                                              << "BIT" << bits;
        QTest::newRow("REAL empties a bit area") << int(TypeColumn) << "BIT" << coils << "REAL"
                                                 << "REAL"
                                                 << "";
        QTest::newRow("REAL keeps a register area") << int(TypeColumn) << "BIT" << holding << "REAL"
                                                    << "REAL" << holding;
        // Committing a bit area clears any non-BIT type. The type "bit" is kept in its lower-case
        // spelling, so the pairing check ignores case but does not rewrite the text.
        QTest::newRow("a bit area empties a register type")
            << int(RegistryColumn) << "DINT" << holding << coils << "" << coils;
        QTest::newRow("a bit area keeps BIT")
            << int(RegistryColumn) << "bit" << holding << bits << "bit" << bits;
        QTest::newRow("HOLDING empties BIT")
            << int(RegistryColumn) << "BIT" << coils << holding << "" << holding;
        QTest::newRow("HOLDING keeps an empty type")
            << int(RegistryColumn) << "" << coils << holding << "" << holding;
    }
    void pairingOnCommit()
    {
        QFETCH(int, column);
        QFETCH(QString, type);
        QFETCH(QString, registry);
        QFETCH(QString, committed);
        QFETCH(QString, typeAfter);
        QFETCH(QString, registryAfter);
        // Only the type and area take part in pairing, so the start is fixed. Every row uses WRITE
        // even where the result is a read-only area, to show what commit leaves in access.
        MonitorRow r = MakeRow("0", type, registry, "WRITE");
        if (column == TypeColumn)
            CommitType(r, committed);
        else
            CommitRegistry(r, committed);
        QCOMPARE(r.DataType, typeAfter);
        QCOMPARE(r.Registry, registryAfter);
        QCOMPARE(r.Access, QStringLiteral("WRITE")); // access is not checked again
    }

    // DeleteChecked removes the checked rows and keeps the others in their order. When every row
    // is checked, it leaves a single default row, so the table is never empty.
    void deletingCheckedRows()
    {
        QList<MonitorRow> rows(4);
        for (int i = 0; i < 4; ++i)
            rows[i].Name = QString::number(i);
        rows[1].Checked = rows[3].Checked = true;
        QCOMPARE(CountChecked(rows), 2);
        // The question uses the plural for a count of 2 and the singular for 1.
        QCOMPARE(DeleteQuestion(2),
                 QStringLiteral("Are you sure you want to remove selected rows?"));
        QCOMPARE(DeleteQuestion(1),
                 QStringLiteral("Are you sure you want to remove selected row?"));
        DeleteChecked(rows);
        QCOMPARE(rows.size(), 2);
        // Rows 1 and 3 were checked, so rows "0" and "2" remain, still in their first order.
        QCOMPARE(rows[0].Name + rows[1].Name, QStringLiteral("02"));
        // Checking every remaining row covers the case where a delete would otherwise empty the
        // table.
        for (MonitorRow &r : rows)
            r.Checked = true;
        DeleteChecked(rows);
        QCOMPARE(rows, QList<MonitorRow>{MonitorRow{}}); // one empty, unchecked row stays
        QCOMPARE(CountChecked(rows), 0);
    }

    // ---- the codec ------------------------------------------------------------------------

    void decoding_data()
    {
        // The words column is in wire order. For LittleEndian the first word is the least
        // significant, and for BigEndian it is the most significant.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<QString>("shown");
        QTest::newRow("INT FFFF") << "INT"
                                  << "FFFF" << false << "-1";
        QTest::newRow("UINT FFFF") << "UINT"
                                   << "FFFF" << true << "65535";
        // Low word first, "5678,1234" forms 0x12345678 = 305419896. Read big-endian, the same
        // words form 0x56781234 = 1450709556.
        QTest::newRow("DINT little") << "DINT"
                                     << "5678,1234" << false << "305419896";
        QTest::newRow("DINT big") << "DINT"
                                  << "1234,5678" << true << "305419896";
        QTest::newRow("DINT big, other way") << "DINT"
                                             << "5678,1234" << true << "1450709556";
        QTest::newRow("DINT -1") << "DINT"
                                 << "FFFF,FFFF" << false << "-1";
        QTest::newRow("UDINT max") << "UDINT"
                                   << "FFFF,FFFF" << true << "4294967295";
        // Little-endian, FFFE is the low word, so the value is 0xFFFFFFFFFFFFFFFE = -2.
        // Big-endian, 0x0123456789ABCDEF = 81985529216486895.
        QTest::newRow("LINT little") << "LINT"
                                     << "FFFE,FFFF,FFFF,FFFF" << false << "-2";
        QTest::newRow("LINT big") << "LINT"
                                  << "0123,4567,89AB,CDEF" << true << "81985529216486895";
        // REAL values show four decimals and DOUBLE values eight. NaN and infinity show as
        // upper-case "NAN" and "-INF".
        QTest::newRow("REAL 1.0 little") << "REAL"
                                         << "0000,3F80" << false << "1.0000";
        QTest::newRow("REAL 1.0 big") << "REAL"
                                      << "3F80,0000" << true << "1.0000";
        // Little-endian words CCCD,3DCC form the single-precision bits 0x3DCCCCCD, the float
        // nearest 0.1, shown as "0.1000".
        QTest::newRow("REAL 0.1") << "REAL"
                                  << "CCCD,3DCC" << false << "0.1000";
        QTest::newRow("REAL -2.5") << "REAL"
                                   << "C020,0000" << true << "-2.5000";
        // 1.5E20 is not exact in single precision, and its value has too many integer digits for
        // fixed form. It is therefore shown in exponent form with twelve significant digits.
        QTest::newRow("REAL 1.5E20") << "REAL"
                                     << "6102,1AB1" << true << "1.50000003006E20";
        QTest::newRow("REAL NaN") << "REAL"
                                  << "7FC0,0000" << true << "NAN";
        QTest::newRow("DOUBLE 1.5 little") << "DOUBLE"
                                           << "0000,0000,0000,3FF8" << false << "1.50000000";
        QTest::newRow("DOUBLE 1.5 big") << "DOUBLE"
                                        << "3FF8,0000,0000,0000" << true << "1.50000000";
        QTest::newRow("DOUBLE -INF") << "DOUBLE"
                                     << "FFF0,0000,0000,0000" << true << "-INF";
    }
    void decoding()
    {
        QFETCH(QString, type);
        QFETCH(QString, words);
        QFETCH(bool, bigEndian);
        QFETCH(QString, shown);
        // TypeOf answers empty for an unknown name, so the QVERIFY stops the test before the
        // dereference.
        const auto t = MonitorCodec::TypeOf(type);
        QVERIFY(t);
        QCOMPARE(MonitorCodec::Decode(*t, Words(words),
                                      bigEndian ? WordOrder::BigEndian : WordOrder::LittleEndian),
                 shown);
    }

    // Judging by the decode rows, FixedText takes a significant-digit limit (12 for REAL, 18 for
    // DOUBLE) and a count of decimals. It switches to exponent form once the integer part needs
    // more digits than the limit allows.
    void fixedNotation_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("shown");
        QTest::newRow("pads") << 2.0 << 12 << 4 << "2.0000";
        // 0.03125 is exact in binary, so this is a true tie. It rounds away from zero to 0.0313,
        // and the negative tie rounds to -0.0313.
        QTest::newRow("rounds half away from zero") << 0.03125 << 12 << 4 << "0.0313";
        QTest::newRow("negative tie") << -0.03125 << 12 << 4 << "-0.0313";
        QTest::newRow("carries") << 9.99996 << 12 << 4 << "10.0000";
        // A negative value that rounds to zero is shown without its minus sign.
        QTest::newRow("negative to zero") << -0.00001 << 12 << 4 << "0.0000";
        // Twelve significant digits leave 123456789.123, which is then padded with zeros to four
        // decimals.
        QTest::newRow("significant digits cut") << 123456789.123456 << 12 << 4 << "123456789.1230";
        QTest::newRow("twelve integer digits") << 999999999999.0 << 12 << 4 << "999999999999.0000";
        // Thirteen integer digits exceed the limit of 12, so the value is shown as
        // 1.23456789012E12. At 999999999999.6 the rounding carries to 1E12, which has thirteen
        // digits, so it takes exponent form with its trailing zeros dropped.
        QTest::newRow("thirteen integer digits")
            << 1234567890123.0 << 12 << 4 << "1.23456789012E12";
        QTest::newRow("carried past the limit") << 999999999999.6 << 12 << 4 << "1E12";
        QTest::newRow("exponent form") << 1.5e20 << 18 << 8 << "1.5E20";
        QTest::newRow("negative exponent form") << -2.5e19 << 18 << 8 << "-2.5E19";
        // Tiny values stay in fixed form and round to zero, rather than moving to exponent form.
        QTest::newRow("small") << 1e-9 << 18 << 8 << "0.00000000";
        QTest::newRow("double digits") << 0.1 << 18 << 8 << "0.10000000";
    }
    void fixedNotation()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(int, decimals);
        QFETCH(QString, shown);
        QCOMPARE(MonitorCodec::FixedText(value, precision, decimals), shown);
    }

    // When the text cannot be parsed, or its value is out of the parser's range, the expected
    // words are all zeros of the type's width. No error is reported.
    void encoding_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<QString>("words");
        QTest::newRow("INT -1") << "INT"
                                << "-1"
                                << "C" << false << "FFFF";
        // 70000 is 0x11170, and only its low 16 bits, 0x1170, are kept. However, 2147483648 is
        // past 32-bit signed range and gives zero, so INT text is read as a 32-bit number and then
        // cut to 16 bits.
        QTest::newRow("INT low 16 bits") << "INT"
                                         << "70000"
                                         << "C" << false << "1170";
        QTest::newRow("INT beyond 32 bits") << "INT"
                                            << "2147483648"
                                            << "C" << false << "0000";
        QTest::newRow("INT not a number") << "INT"
                                          << "12a"
                                          << "C" << false << "0000";
        // The digits of the given locale are accepted: under ar_EG the three digits read as 123,
        // which is 0x007B. The next row writes -12 with ar_EG's sign marks and expects 0xFFF4.
        QTest::newRow("UINT Arabic digits")
            << "UINT" << QString::fromUtf8("١٢٣") << "ar_EG" << false << "007B";
        QTest::newRow("INT negative as ar_EG writes it")
            << "INT" << QStringLiteral("\u061c-\u0661\u0662") << "ar_EG" << false << "FFF4";
        QTest::newRow("DINT little") << "DINT"
                                     << "305419896"
                                     << "C" << false << "5678,1234";
        QTest::newRow("DINT big") << "DINT"
                                  << "305419896"
                                  << "C" << true << "1234,5678";
        // UDINT "-1" gives FFFF,FFFF, but 2147483648 gives zeros. UDINT text is therefore read
        // within signed 32-bit range and its bits are then reused.
        QTest::newRow("UDINT -1") << "UDINT"
                                  << "-1"
                                  << "C" << false << "FFFF,FFFF";
        QTest::newRow("UDINT 2147483648") << "UDINT"
                                          << "2147483648"
                                          << "C" << false << "0000,0000";
        QTest::newRow("LINT -2") << "LINT"
                                 << "-2"
                                 << "C" << false << "FFFE,FFFF,FFFF,FFFF";
        // 2^63 is past signed 64-bit range, so the LINT encodes as zeros.
        QTest::newRow("LINT beyond 64 bits") << "LINT"
                                             << "9223372036854775808"
                                             << "C" << true << "0000,0000,0000,0000";
        // REAL and DOUBLE differ on locale. REAL accepts "1.5" even under de_DE and rejects "1,5"
        // in both C and de_DE. DOUBLE follows the locale's decimal sign and accepts the text with
        // spaces around it.
        QTest::newRow("REAL 1.5") << "REAL"
                                  << "1.5"
                                  << "de_DE" << true << "3FC0,0000";
        QTest::newRow("REAL 1,5 in C") << "REAL"
                                       << "1,5"
                                       << "C" << true << "0000,0000";
        QTest::newRow("REAL 1,5 in de_DE") << "REAL"
                                           << "1,5"
                                           << "de_DE" << true << "0000,0000";
        // 1e39 is beyond single-precision range, so the REAL encodes as zeros instead of infinity.
        QTest::newRow("REAL beyond single") << "REAL"
                                            << "1e39"
                                            << "C" << true << "0000,0000";
        QTest::newRow("DOUBLE 1,5 in de_DE") << "DOUBLE"
                                             << "1,5"
                                             << "de_DE" << false << "0000,0000,0000,3FF8";
        QTest::newRow("DOUBLE 1,5 in en_US") << "DOUBLE"
                                             << "1,5"
                                             << "en_US" << false << "0000,0000,0000,0000";
        QTest::newRow("DOUBLE 1.5 in de_DE") << "DOUBLE"
                                             << "1.5"
                                             << "de_DE" << true << "0000,0000,0000,0000";
        QTest::newRow("DOUBLE 1.5 in en_US") << "DOUBLE"
                                             << " 1.5 "
                                             << "en_US" << true << "3FF8,0000,0000,0000";
    }
    void encoding()
    {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(bool, bigEndian);
        QFETCH(QString, words);
        const auto t = MonitorCodec::TypeOf(type);
        QVERIFY(t);
        QCOMPARE(Hex(MonitorCodec::Encode(
                     *t, text, bigEndian ? WordOrder::BigEndian : WordOrder::LittleEndian,
                     QLocale(locale))),
                 words);
    }

    // "t" and "true" in any case turn the bit on, as does any number that is not zero, including
    // 0.5 and negatives. "F", "false", zero, text that is not a number, empty text and "nan" turn
    // it off.
    void bitTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("on");
        for (const char *on : {"t", "T", "true", "TrUe", "1", "7", "-3", "0.5"})
            QTest::newRow(on) << on << "C" << true;
        for (const char *off : {"F", "false", "0", "0.0", "abc", "", "nan"})
            QTest::newRow(off) << off << "C" << false;
        // Under de_DE the decimal comma is read, so "0,5" is a non-zero number and "0,0" is zero.
        QTest::newRow("0,5 in de_DE") << "0,5"
                                      << "de_DE" << true;
        QTest::newRow("0,0 in de_DE") << "0,0"
                                      << "de_DE" << false;
    }
    void bitTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(bool, on);
        QCOMPARE(MonitorCodec::EncodeBit(text, QLocale(locale)), on);
    }

    // ---- rows made into requests ----------------------------------------------------------

    void planningRows_data()
    {
        // A row yields no request when its start is empty, not a number or negative. The same
        // holds when its type, area or access is empty or unknown, when the type and area do not
        // pair, or when it writes to a read-only area.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("value");
        // "-" for a skipped row, else "R|W address quantity [words or bit]"
        QTest::addColumn<QString>("request");
        const QString coils = "COILS (1)", bits = "BITS (2)", input = "INPUT REG. (4)",
                      holding = "HOLDING REG. (3)";
        QTest::newRow("empty start") << ""
                                     << "INT" << holding << "READ"
                                     << ""
                                     << "-";
        QTest::newRow("start no number") << "x1"
                                         << "INT" << holding << "READ"
                                         << ""
                                         << "-";
        QTest::newRow("negative start") << "-1"
                                        << "INT" << holding << "READ"
                                        << ""
                                        << "-";
        QTest::newRow("empty type") << "1"
                                    << "" << holding << "READ"
                                    << ""
                                    << "-";
        QTest::newRow("empty area") << "1"
                                    << "INT"
                                    << ""
                                    << "READ"
                                    << ""
                                    << "-";
        QTest::newRow("empty access") << "1"
                                      << "INT" << holding << ""
                                      << ""
                                      << "-";
        QTest::newRow("unknown type") << "1"
                                      << "WORD" << holding << "READ"
                                      << ""
                                      << "-";
        QTest::newRow("unknown area") << "1"
                                      << "INT"
                                      << "MEMORY"
                                      << "READ"
                                      << ""
                                      << "-";
        QTest::newRow("BIT in registers") << "1"
                                          << "BIT" << holding << "READ"
                                          << ""
                                          << "-";
        QTest::newRow("INT in coils") << "1"
                                      << "INT" << coils << "READ"
                                      << ""
                                      << "-";
        QTest::newRow("other access") << "1"
                                      << "INT" << holding << "PEEK"
                                      << ""
                                      << "-";
        QTest::newRow("write to input registers") << "1"
                                                  << "INT" << input << "WRITE"
                                                  << "5"
                                                  << "-";
        QTest::newRow("write to inputs") << "1"
                                         << "BIT" << bits << "WRITE"
                                         << "1"
                                         << "-";
        // Type and access are matched without regard to case. A read ignores the value cell, and a
        // DOUBLE takes four registers.
        QTest::newRow("read DOUBLE") << "100"
                                     << "double" << holding << "read"
                                     << "old"
                                     << "R 100 4";
        // Only the low 16 bits of the start are used: 65537 - 65536 = 1.
        QTest::newRow("low 16 bits of start") << "65537"
                                              << "INT" << input << "READ"
                                              << ""
                                              << "R 1 1";
        QTest::newRow("read coil") << "7"
                                   << "BIT" << coils << "READ"
                                   << ""
                                   << "R 7 1";
        // The value is encoded with the word order passed to PlanRow, here LittleEndian. That
        // gives 5678,1234 across two registers.
        QTest::newRow("write DINT") << "10"
                                    << "DINT" << holding << "WRITE"
                                    << "305419896"
                                    << "W 10 2 5678,1234";
        // A coil write has a quantity of 1, and its bit comes from the same text rules as
        // EncodeBit, so "t" gives on and "abc" gives off.
        QTest::newRow("write coil") << "3"
                                    << "BIT" << coils << "Write"
                                    << "t"
                                    << "W 3 1 on";
        QTest::newRow("write coil off") << "3"
                                        << "BIT" << coils << "WRITE"
                                        << "abc"
                                        << "W 3 1 off";
    }
    void planningRows()
    {
        QFETCH(QString, start);
        QFETCH(QString, type);
        QFETCH(QString, registry);
        QFETCH(QString, access);
        QFETCH(QString, value);
        QFETCH(QString, request);
        // Row index 4 is passed in and expected back in the result's Row. Every case uses
        // little-endian order and the C locale.
        const auto r = MonitorPass::PlanRow(4, MakeRow(start, type, registry, access, value),
                                            WordOrder::LittleEndian, QLocale::c());
        if (request == "-") {
            QVERIFY(!r);
            return;
        }
        QVERIFY(r);
        QCOMPARE(r->Row, 4);
        // Builds text in the data column's form. Writes add either on/off for coils or the hex
        // words for registers, so one string compare checks all fields together.
        QString seen =
            QStringLiteral("%1 %2 %3").arg(r->Write ? "W" : "R").arg(r->Address).arg(r->Quantity);
        if (r->Write)
            seen += u' ' + (r->Area == MonitorArea::Coils ? QString(r->Bit ? "on" : "off")
                                                          : Hex(r->Words));
        QCOMPARE(seen, request);
    }

    // ---- the settings format --------------------------------------------------------------

    void writingTheFormat()
    {
        // The count line holds the number of rows plus one: seven for the six default rows, and
        // three for two rows. Each row is written as name;start;type;area;access; with its value
        // cell left empty. Check states are not written, and a name containing a semicolon is
        // written unquoted in UTF-8.
        QCOMPARE(MonitorSettingsFile::Write(DefaultRows()),
                 Bom + "[BRMODBUSMONITOR_SETTINGS]\r\n7\r\n" + QByteArray(";;;;;\r\n").repeated(6));
        MonitorRow temp = MakeRow("100", "REAL", "HOLDING REG. (3)", "READ", "1.0000");
        temp.Name = "Temp";
        temp.Checked = true;
        MonitorRow pump = MakeRow("7", "BIT", "COILS (1)", "WRITE", "TRUE");
        pump.Name = QString::fromUtf8("Čerpadlo;1");
        QCOMPARE(MonitorSettingsFile::Write({temp, pump}),
                 Bom +
                     "[BRMODBUSMONITOR_SETTINGS]\r\n3\r\nTemp;100;REAL;HOLDING REG. (3);READ;\r\n" +
                     QString::fromUtf8("Čerpadlo;1;7;BIT;COILS (1);WRITE;\r\n").toUtf8());
    }

    void readingTheFormat_data()
    {
        // Each case feeds a file to Read, along with three current rows: a checked, filled first
        // row and two default rows. It then compares the outcome and the resulting rows.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("outcome");
        // The rows after the load, a line each: "check|name|start|type|registry|access|value".
        QTest::addColumn<QStringList>("rows");
        const QByteArray header = "[BRMODBUSMONITOR_SETTINGS]";
        // When a load is refused, the current rows come back untouched, check mark included.
        const QString kept = "x|Old|1|INT|HOLDING REG. (3)|READ|42"; // the table's first row
        const QString keptUnchecked = " |Old|1|INT|HOLDING REG. (3)|READ|42";
        const int loaded = int(MonitorSettingsFile::Outcome::Loaded);
        const int notSettings = int(MonitorSettingsFile::Outcome::NotSettings);
        const int malformed = int(MonitorSettingsFile::Outcome::Malformed);
        // The table's size becomes the count minus one, and every loaded row is unchecked. Each
        // cell present in a line overwrites that cell, cells missing from a short line keep the
        // current row's text, and rows beyond the current table start empty.
        QTest::newRow("saved table") << Bom + header +
                                            "\r\n3\r\nTemp;100;REAL;HOLDING REG. (3);READ;\r\n"
                                            "Pump;7;BIT;COILS (1);WRITE;\r\n"
                                     << loaded
                                     << QStringList{" |Temp|100|REAL|HOLDING REG. (3)|READ|",
                                                    " |Pump|7|BIT|COILS (1)|WRITE|"};
        QTest::newRow("no byte order mark, LF")
            << header + "\n2\nA;1;INT;INPUT REG. (4);READ;\n"
            << loaded << QStringList{" |A|1|INT|INPUT REG. (4)|READ|"};
        // The header is matched without regard to case, and LF, CR and CRLF line ends are all
        // accepted.
        QTest::newRow("CR line ends, lower-case header")
            << QByteArray("[brmodbusmonitor_settings]\r2\rA;1;INT;INPUT REG. (4);READ;\r") << loaded
            << QStringList{" |A|1|INT|INPUT REG. (4)|READ|"};
        // A count of 1 is taken as 2, giving one row. That row keeps its cells but loses its
        // check.
        QTest::newRow("row count 1 is 2") << header + "\r\n1\r\n"
                                          << loaded << QStringList{keptUnchecked};
        // Count 4 means three rows, but only one line is present, so the other two rows stay as
        // they were. "A;1;" sets the type to empty through its trailing empty cell, while area,
        // access and value keep their old text.
        QTest::newRow("more rows than lines")
            << header + "\r\n4\r\nA;1;\r\n"
            << loaded << QStringList{" |A|1||HOLDING REG. (3)|READ|42", " ||||||", " ||||||"};
        // Lines after the count's rows are ignored, so B is never read.
        QTest::newRow("lines beyond the count")
            << header + "\r\n2\r\nA;\r\nB;\r\n"
            << loaded << QStringList{" |A||INT|HOLDING REG. (3)|READ|42"};
        // An empty line leaves its row as it was, apart from the check mark.
        QTest::newRow("empty line sets nothing")
            << header + "\r\n3\r\n\r\nB;2;\r\n"
            << loaded << QStringList{keptUnchecked, " |B|2||||"};
        // Reading splits on every unquoted semicolon, so a name written with one moves each later
        // cell one column to the right.
        QTest::newRow("name with a semicolon moves the cells")
            << header + "\r\n2\r\nA;B;7;BIT;COILS (1);WRITE;\r\n"
            << loaded << QStringList{" |A|B|7|BIT|COILS (1)|WRITE"};
        // Quotes group a cell and a doubled quote stands for one quote mark. A quoted part
        // followed by plain text joins into one cell, as "1"2 gives 12.
        QTest::newRow("quoted fields") << header + "\r\n2\r\n\"a;\"\"b\"\"\";\"1\"2;INT;\r\n"
                                       << loaded << QStringList{" |a;\"b\"|12|INT||READ|42"};
        // A missing header, an empty file or a different header all give NotSettings. A count that
        // is not a number, 0, or MaxRows + 2 gives Malformed.
        QTest::newRow("header only") << header + "\r\n" << notSettings << QStringList{kept};
        QTest::newRow("empty file") << QByteArray() << notSettings << QStringList{kept};
        QTest::newRow("another header")
            << QByteArray("[SETTINGS]\r\n2\r\nA;\r\n") << notSettings << QStringList{kept};
        QTest::newRow("row count no number") << header + "\r\nseven\r\nA;\r\n"
                                             << malformed << QStringList{kept};
        QTest::newRow("row count 0") << header + "\r\n0\r\n" << malformed << QStringList{kept};
        QTest::newRow("row count beyond the limit")
            << header + "\r\n" + QByteArray::number(MonitorSettingsFile::MaxRows + 2) + "\r\n"
            << malformed << QStringList{kept};
        // A byte that is not valid UTF-8 is read as the replacement character instead of failing
        // the load.
        QTest::newRow("invalid UTF-8 is read, not refused")
            << header + "\r\n2\r\nA\xff;1;\r\n"
            << loaded
            << QStringList{QString::fromUtf8(" |A\xEF\xBF\xBD|1||HOLDING REG. (3)|READ|42")};
    }
    void readingTheFormat()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, outcome);
        QFETCH(QStringList, rows);
        // The first row is filled and checked, so that each case shows which cells a load keeps
        // and that the check is cleared.
        MonitorRow first = MakeRow("1", "INT", "HOLDING REG. (3)", "READ", "42");
        first.Name = "Old";
        first.Checked = true;
        const MonitorSettingsFile::Loaded r =
            MonitorSettingsFile::Read(file, {first, MonitorRow{}, MonitorRow{}});
        QCOMPARE(int(r.Result), outcome);
        QStringList seen;
        for (const MonitorRow &row : r.Rows)
            seen << RowText(row);
        QCOMPARE(seen, rows);
    }

    // Written rows read back with no current rows still yield both rows. They are equal apart from
    // values and check marks, which the format does not carry.
    void savedAndLoadedAgain()
    {
        QList<MonitorRow> rows{MakeRow("100", "REAL", "HOLDING REG. (3)", "READ", "1.0000"),
                               MakeRow("7", "BIT", "COILS (1)", "WRITE", "TRUE")};
        rows[0].Name = "Temp";
        rows[1].Checked = true;
        const auto back = MonitorSettingsFile::Read(MonitorSettingsFile::Write(rows), {});
        QCOMPARE(int(back.Result), int(MonitorSettingsFile::Outcome::Loaded));
        QCOMPARE(back.Rows.size(), 2);
        for (MonitorRow &r : rows) { // values and check boxes are not kept
            r.Value.clear();
            r.Checked = false;
        }
        QCOMPARE(back.Rows, rows);
    }

    // ScopedUserFolders supplies the data folder that HistoryPath is expected to build on, with
    // this fixed path below it.
    void historyFolder()
    {
        ScopedUserFolders folders;
        QCOMPARE(MonitorSettingsFile::HistoryPath(),
                 folders.DataHome() + "/BR/Tallyport/MODBUSMonior.hst");
    }
};

// The tests run with QTEST_GUILESS_MAIN, so no GUI application is created. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMonitorRules)
#include "tst_monitorrules.moc"
