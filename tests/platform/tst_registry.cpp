/*
 * Checks RegistryKey, which keeps registry-style keys and typed values in a text file under the
 * folders ScopedUserFolders sets up. It also checks RegistryFormat, which parses that text into a
 * flat settings map with slash-separated keys and writes it back. The tests write and read each
 * value type, check the file's text, and read files with comments, continuations, escapes and an
 * unhandled type. Damaged, unreadable or unwritable files are expected to give defaults rather
 * than errors, and the parser is fed every prefix of a file and randomly damaged copies.
 */
#include "platform/RegistryFormat.h"
#include "platform/RegistryKey.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Backslash-separated, as RegistryKey takes key paths; in the file each backslash is doubled.
const QString Receiver = QStringLiteral("SOFTWARE\\Brindle\\Tallyport\\Receiver");

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    // An unreadable file gives an empty array, which the callers treat as no text.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // On failure QVERIFY returns from this helper only; the calling test goes on but is marked
    // failed.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void typesRoundTripThroughTheFile()
    {
        ScopedUserFolders folders;
        const QByteArray blob = QByteArray::fromHex(
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0102");
        const QString tricky = QString::fromUtf8("a\\b \"q\" Upozornění\ttab\nline");
        {
            RegistryKey r;
            // The key does not exist yet, so read-only opening fails; the second argument of
            // OpenKey lets it be created.
            QVERIFY(!r.OpenKeyReadOnly(Receiver));
            QVERIFY(r.OpenKey(Receiver, true));
            r.WriteInteger("Port", 58000);
            r.WriteInteger("Negative", -5);
            r.WriteBool("CheckCRC", true);
            r.WriteString("CSVDelim", ";");
            r.WriteString("Tricky", tricky);
            r.WriteExpandString("Path", "%HOME%\\data");
            r.WriteBinaryData("Bounds", blob);
            QVERIFY(r.CloseKey());
        }
        const QByteArray text = ReadAll(folders.RegistryFile());
        QVERIFY(text.startsWith("WINE REGISTRY Version 2\n"));
        QVERIFY(text.contains("[SOFTWARE\\\\Brindle\\\\Tallyport\\\\Receiver] "));
        // 58000 is 0xE290, written as eight lower-case hex digits.
        QVERIFY(text.contains("\"Port\"=dword:0000e290\n"));
        QVERIFY(text.contains("\"CheckCRC\"=dword:00000001\n"));
        QVERIFY(text.contains("\"CSVDelim\"=\";\"\n"));
        // An expand string carries the str(2) tag, and its backslash is doubled inside the quotes.
        QVERIFY(text.contains("\"Path\"=str(2):\"%HOME%\\\\data\"\n"));
        QVERIFY(text.contains("\"Bounds\"=hex:00,11,22,33"));

        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(Receiver));
        QCOMPARE(r.GetDataType("Port"), RegistryDataType::DWord);
        QCOMPARE(r.GetDataType("CSVDelim"), RegistryDataType::String);
        QCOMPARE(r.GetDataType("Path"), RegistryDataType::ExpandString);
        QCOMPARE(r.GetDataType("Bounds"), RegistryDataType::Binary);
        QCOMPARE(r.GetDataType("Nothing"), RegistryDataType::None);
        QCOMPARE(r.ReadInteger("Port", 0), 58000);
        QCOMPARE(r.ReadInteger("Negative", 0), -5);
        QCOMPARE(r.ReadBool("CheckCRC", false), true);
        QCOMPARE(r.ReadString("Tricky", {}), tricky);
        QCOMPARE(r.ReadString("Path", {}), QStringLiteral("%HOME%\\data"));
        QCOMPARE(r.ReadBinaryData("Bounds").value(), blob);
    }

    void wrongTypeReadsAsDefault()
    {
        ScopedUserFolders folders;
        {
            RegistryKey r;
            // No CloseKey here: the values are read back after r is destroyed.
            r.OpenKey(Receiver, true);
            r.WriteString("Top", "12");
            r.WriteInteger("CSVDelim", 7);
            r.WriteBinaryData("Flag", QByteArray("\x01", 1));
        }
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(Receiver));
        QVERIFY(r.ValueExists("Top"));
        // A string value is not read as an integer even when its text is a number. Likewise a
        // DWORD is not read as a string, nor binary as a bool.
        QCOMPARE(r.ReadInteger("Top", 99), 99);
        QCOMPARE(r.ReadString("CSVDelim", ";"), QStringLiteral(";"));
        QCOMPARE(r.ReadBool("Flag", false), false);
        QVERIFY(!r.ReadDWord("Top").has_value());
    }

    void anyNonZeroDwordIsTrue()
    {
        ScopedUserFolders folders;
        WriteAll(folders.RegistryFile(), "WINE REGISTRY Version 2\n\n"
                                         "[SOFTWARE\\\\Brindle\\\\Tallyport\\\\Receiver] 1\n"
                                         "\"RawData\"=dword:00000002\n"
                                         "\"CheckCRC\"=dword:00000000\n");
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(Receiver));
        // 2 reads as true, and 0 reads as false even with true as the default.
        QCOMPARE(r.ReadBool("RawData", false), true);
        QCOMPARE(r.ReadBool("CheckCRC", true), false);
    }

    void readsWineFilesAndKeepsWhatItDoesNotKnow()
    {
        ScopedUserFolders folders;
        // The file mixes CRLF lines, ;; and # lines without values, a hex list continued after a
        // trailing backslash, a str(7) value, \x escapes and the @ default value name.
        WriteAll(folders.RegistryFile(),
                 "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\User\\\\S-1-5-21\r\n"
                 "#arch=win32\r\n\r\n"
                 "[Software\\\\Brindle\\\\Tallyport] 1700000000\r\n#time=1d9a\r\n"
                 "\"Bounds\"=hex:01,02,03,\\\r\n  04,05\r\n"
                 "\"Multi\"=str(7):\"a\\0b\\0\"\r\n"
                 "\"Wide\"=\"\\x011b\\x0161\"\r\n"
                 "@=\"default\"\r\n");
        {
            RegistryKey r;
            // Key paths are not case-sensitive, as in the registry.
            QVERIFY(r.OpenKeyReadOnly("SOFTWARE\\BRINDLE\\tallyport"));
            // The two hex lines join into one five-byte value.
            QCOMPARE(r.ReadBinaryData("Bounds").value(), QByteArray("\x01\x02\x03\x04\x05", 5));
            // str(7) is not a handled type, so it reports Other, yet it comes back unchanged in
            // the rewritten file.
            QCOMPARE(r.GetDataType("Multi"), RegistryDataType::Other);
            // Each \x escape gives one UTF-16 code unit by its hex value.
            QCOMPARE(r.ReadString("Wide", {}), QString::fromUtf8("\u011b\u0161"));
            QCOMPARE(r.ReadString("@", {}), QStringLiteral("default"));
            QVERIFY(r.OpenKey("Software\\Brindle\\Tallyport", false));
            r.WriteInteger("Added", 1);
        }
        // The rewritten file uses \n line ends, which is what the contains checks search for.
        const QByteArray text = ReadAll(folders.RegistryFile());
        QVERIFY2(text.contains("\"Multi\"=str(7):\"a\\0b\\0\"\n"), text.constData());
        QVERIFY(text.contains("@=\"default\"\n"));
        QVERIFY(text.contains("\"Added\"=dword:00000001\n"));
    }

    void damagedFileReadsAsMissingValues()
    {
        ScopedUserFolders folders;
        // One good value sits among bad dword digits, a nine-digit dword, a bad hex list and
        // unterminated strings. All 256 byte values and an unterminated section follow.
        QByteArray junk(
            "WINE REGISTRY Version 2\n[SOFTWARE\\\\Brindle\\\\Tallyport\\\\Receiver] 1\n"
            "\"Port\"=dword:zzzz\n\"Top\"=dword:123456789\n\"Left\"=hex:1,2,xyz\n"
            "\"Open=\"unterminated\n\"Good\"=dword:00000010\n\"CSVDelim\"=\"broken\n");
        for (int i = 0; i < 256; ++i)
            junk.append(static_cast<char>(i));
        junk.append("\n[unterminated section\n\"Lost\"=dword:1\n");
        WriteAll(folders.RegistryFile(), junk);
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(Receiver));
        QCOMPARE(r.ReadInteger("Port", 58000), 58000);
        QCOMPARE(r.ReadInteger("Top", -1), -1);
        QVERIFY(!r.ReadBinaryData("Left").has_value());
        QCOMPARE(r.ReadString("CSVDelim", ";"), QStringLiteral(";"));
        // 0x10 is 16: the good value still reads despite the damage around it.
        QCOMPARE(r.ReadInteger("Good", 0), 16);
        // The readable part survives the next write.
        QVERIFY(r.OpenKey(Receiver, true));
        r.WriteInteger("Port", 58001);
        QVERIFY(r.CloseKey());
        RegistryKey again;
        QVERIFY(again.OpenKeyReadOnly(Receiver));
        QCOMPARE(again.ReadInteger("Good", 0), 16);
        QCOMPARE(again.ReadInteger("Port", 0), 58001);
    }

    void unwritableLocationFailsQuietly()
    {
        ScopedUserFolders folders;
        // The folder the file should go to is a plain file: nothing can be written there.
        WriteAll(folders.ConfigHome() + "/Brindle", "not a folder");
        RegistryKey r;
        QVERIFY(!r.OpenKeyReadOnly(Receiver));
        r.OpenKey(Receiver, true);
        r.WriteInteger("Port", 1);
        // Closing, which writes, must report failure, and the blocking file must keep its bytes.
        QVERIFY(!r.CloseKey());
        QCOMPARE(ReadAll(folders.ConfigHome() + "/Brindle"), QByteArray("not a folder"));
    }

    void unreadableFileReadsAsMissingValues()
    {
        ScopedUserFolders folders;
        QDir().mkpath(folders.RegistryFile()); // a folder where the file should be
        RegistryKey r;
        // The file cannot be read, so the key is reported missing and reads give their defaults.
        QVERIFY(!r.OpenKeyReadOnly(Receiver));
        QCOMPARE(r.ReadInteger("Port", 58000), 58000);
        r.OpenKey(Receiver, true);
        r.WriteInteger("Port", 1);
        QVERIFY(!r.CloseKey());
        // The folder standing in the file's place is left as it was.
        QVERIFY(QFileInfo(folders.RegistryFile()).isDir());
    }

    void keyExistsThroughItsSubkeys()
    {
        ScopedUserFolders folders;
        {
            RegistryKey r;
            r.OpenKey(Receiver, true);
            r.WriteInteger("Port", 1);
        }
        RegistryKey r;
        // The parent key holds no values of its own but still opens, because a subkey exists under
        // it.
        QVERIFY(r.OpenKeyReadOnly("SOFTWARE\\Brindle\\Tallyport"));
        QVERIFY(!r.ValueExists("Port"));
        QVERIFY(!r.OpenKeyReadOnly("SOFTWARE\\Brindle\\Tallyport\\Sender"));
        // Without the create flag, OpenKey fails on a key that does not exist.
        QVERIFY(!r.OpenKey("SOFTWARE\\Brindle\\Tallyport\\Sender", false));
    }

    // Files that once read back otherwise after a write: each value must come back under the
    // same name with the same type and text.
    void valuesReadBackAsWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // Runs of slashes and backslashes in the section name collapse to one level, so the value
        // is found under A/B.
        QTest::newRow("slash inside a key name")
            << QByteArray("WINE REGISTRY Version 2\r\n[A\\//////\\B] 1\r\n\"x\"=dword:ff\r\n")
            << "A/B/x" << QVariant::fromValue<quint32>(255);
        // The \x escape reads at most four hex digits, so x\x00005 is x, a NUL and the character
        // 5.
        QTest::newRow("zero before an octal digit")
            << QByteArray("WINE REGISTRY Version 2\n[A] 1\n\"a\"=\"x\\x00005\"\n") << "A/a"
            << QVariant(QStringLiteral("x") + QChar(0) + u'5');
        QTest::newRow("unknown value ending in a backslash")
            << QByteArray("WINE REGISTRY Version 2\n[A] 1\n\"y\"=dword:1\n\"x\"=odd\\ \\") << "A/y"
            << QVariant::fromValue<quint32>(1);
        // A percent sign and digits in a key name are kept as they are.
        QTest::newRow("percent sign and digit inside a key name")
            << QByteArray("WINE REGISTRY Version 2\n[A%01\\\\B] 1\n\"x\"=\"y\"\n") << "A%01/B/x"
            << QVariant(QStringLiteral("y"));
    }

    void valuesReadBackAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        const QSettings::SettingsMap read = RegistryFormat::Parse(file);
        QCOMPARE(read.value(key), value);
        // Writing the parsed map and parsing it again must give the same map.
        QCOMPARE(RegistryFormat::Parse(RegistryFormat::Write(read)), read);
    }

    void parserIsTotal()
    {
        // Every prefix of a valid file parses without a crash.
        const QByteArray text = RegistryFormat::Write(
            {{"A/B/Port", QVariant::fromValue<quint32>(5)},
             {"A/B/Name", QStringLiteral("x\"y\\z")},
             {"A/Bin", QByteArray(100, '\x7f')},
             {"A/B/C/Exp", QVariant::fromValue(RegistryExpandString{"%X%"})}});
        for (int n = 0; n <= text.size(); ++n)
            RegistryFormat::Parse(text.left(n));
        // And random damage: bytes flipped anywhere.
        QRandomGenerator random(42);
        for (int i = 0; i < 2000; ++i) {
            QByteArray damaged = text;
            for (int k = 0; k < 5; ++k)
                damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
            RegistryFormat::Parse(damaged);
        }
        const auto map = RegistryFormat::Parse(text);
        // After all that, the undamaged text still parses to the four values it was written from.
        QCOMPARE(map.size(), 4);
        QCOMPARE(map.value("A/Bin").toByteArray(), QByteArray(100, '\x7f'));
        QCOMPARE(map.value("A/B/C/Exp").value<RegistryExpandString>().Text, QStringLiteral("%X%"));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
