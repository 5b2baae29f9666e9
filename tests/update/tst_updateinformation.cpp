#include "platform/VeloxError.h"
#include "tests/update/UpdateFixture.h"
#include "update/AppVersion.h"
#include "update/UpdateInformation.h"

#include <QTest>

namespace {

struct VersionCase
{
    const char *Text;
    bool Valid;
    std::array<int, 4> Parts;
};

// Valid means four dot-separated ASCII decimal parts, each 0 to 65535, with leading zeros allowed.
// Refused: three or five parts, 65536, a sign, a space, a letter, an empty part, non-ASCII digits
// and the empty text.
const VersionCase VersionCases[] = {
    {"1.0.0.1", true, {1, 0, 0, 1}},
    {"65535.0.12.7", true, {65535, 0, 12, 7}},
    {"01.2.3.4", true, {1, 2, 3, 4}},
    {"1.0.0", false, {}},
    {"1.0.0.1.5", false, {}},
    {"1.0.0.65536", false, {}},
    {"1.0.-1.0", false, {}},
    {"1.0. 1.0", false, {}},
    {"1.0.0.x", false, {}},
    {"1..0.0", false, {}},
    {"١.٠.٠.١", false, {}}, // other scripts' digits are no version
    {"", false, {}},
};

struct OrderCase
{
    const char *Lower;
    const char *Higher;
};

// An earlier part decides before any later one: 0.65535.65535.65535 is below 1.0.0.0. Parts
// compare as numbers, so 2 is below 10.
const OrderCase OrderCases[] = {
    {"1.0.0.1", "1.0.0.2"},
    {"1.0.0.9", "1.0.1.0"},
    {"1.9.9.9", "2.0.0.0"},
    {"1.0.0.2", "1.0.0.10"}, // numbers, not texts
    {"0.65535.65535.65535", "1.0.0.0"},
};

// 64 hex digits, the text length of a SHA-256 digest (32 bytes).
const QByteArray Digest(64, 'a');
const QUrl Base(QStringLiteral("https://updates.example/velox/info.json"));

QByteArray File(const QByteArray &Fields)
{
    return "{\"format\": \"WbUpd\", \"version\": \"1.2.0.7\", \"files\": [" + Fields + "]}";
}

// A valid entry: relative address "files/<Name>", size 10 and Digest. Extra is appended as is and
// must begin with a comma.
QByteArray Entry(const QByteArray &Name, const QByteArray &Extra = "")
{
    return "{\"name\": \"" + Name + "\", \"url\": \"files/" + Name + "\", \"size\": 10, " +
           "\"sha256\": \"" + Digest + "\"" + Extra + "}";
}

struct InfoCase
{
    const char *Name;
    QByteArray Json;
    const char *Error; // part of the error text; nullptr when valid
};

// Names must stay inside the installation: no "..", no leading '/', no "." or empty part, no
// backslash, and nothing in the update's working folder. In C++ "a\\\\b" is the JSON text a\\b,
// which decodes to one backslash. A name may appear once and may not also be a folder of another
// name. The size must be a whole number of zero or more, the digest 64 hex digits, and the address
// http or https and present.
const InfoCase InfoCases[] = {
    {"one file", File(Entry("velox-communicator")), nullptr},
    {"a file in a folder", File(Entry("share/doc/readme.txt")), nullptr},
    {"not JSON", "version 1.2.0.7", "not valid"},
    {"an array", "[]", "no JSON object"},
    {"another format", "{\"format\": \"Other\", \"version\": \"1.2.0.7\", \"files\": []}", "WbUpd"},
    {"no version", "{\"format\": \"WbUpd\", \"files\": []}", "four-part version"},
    {"no files", "{\"format\": \"WbUpd\", \"version\": \"1.2.0.7\", \"files\": []}",
     "names no files"},
    {"a name going up", File(Entry("../velox-communicator")), "inside the installation"},
    {"an absolute name", File(Entry("/usr/bin/velox")), "inside the installation"},
    {"a dot folder", File(Entry("./velox")), "inside the installation"},
    {"an empty part", File(Entry("share//x")), "inside the installation"},
    {"a backslash", File(Entry("a\\\\b")), "inside the installation"},
    {"the update's working folder", File(Entry(".wbupd-x/a")), "inside the installation"},
    {"a name twice", File(Entry("a") + "," + Entry("a")), "named twice"},
    {"a file and a folder of the same name", File(Entry("a") + "," + Entry("a/b")), "overlap"},
    {"no size", File("{\"name\": \"a\", \"url\": \"a\", \"sha256\": \"" + Digest + "\"}"),
     "no valid size"},
    {"a negative size",
     File("{\"name\": \"a\", \"url\": \"a\", \"size\": -1, \"sha256\": \"" + Digest + "\"}"),
     "no valid size"},
    {"a fractional size",
     File("{\"name\": \"a\", \"url\": \"a\", \"size\": 1.5, \"sha256\": \"" + Digest + "\"}"),
     "no valid size"},
    {"a short digest", File("{\"name\": \"a\", \"url\": \"a\", \"size\": 1, \"sha256\": \"abcd\"}"),
     "SHA-256"},
    {"a digest that is no hex",
     File("{\"name\": \"a\", \"url\": \"a\", \"size\": 1, \"sha256\": \"" + QByteArray(64, 'g') +
          "\"}"),
     "SHA-256"},
    {"a file address",
     File("{\"name\": \"a\", \"url\": \"file:///etc/passwd\", \"size\": 1, \"sha256\": \"" +
          Digest + "\"}"),
     "http or https"},
    {"no address", File("{\"name\": \"a\", \"size\": 1, \"sha256\": \"" + Digest + "\"}"),
     "http or https"},
    {"executable not a Boolean", File(Entry("a", ", \"executable\": \"yes\"")), "executable"},
};

} // namespace

class TestUpdateInformation : public QObject
{
    Q_OBJECT
private slots:
    void versionsParse_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(VersionCases)); ++i)
            QTest::newRow(VersionCases[i].Text) << i;
    }
    void versionsParse()
    {
        QFETCH(int, index);
        const VersionCase &c = VersionCases[index];
        // fromUtf8, because one row uses Arabic-Indic digits; the order table is plain ASCII and
        // uses fromLatin1.
        const auto v = AppVersion::Parse(QString::fromUtf8(c.Text));
        QCOMPARE(v.has_value(), c.Valid);
        if (c.Valid)
            QCOMPARE(v->Parts, c.Parts);
    }

    void versionsCompare_data()
    {
        QTest::addColumn<int>("index");
        // Each Higher text is distinct, so it can serve as the row name.
        for (int i = 0; i < int(std::size(OrderCases)); ++i)
            QTest::newRow(OrderCases[i].Higher) << i;
    }
    void versionsCompare()
    {
        QFETCH(int, index);
        const auto lower = AppVersion::Parse(QString::fromLatin1(OrderCases[index].Lower));
        const auto higher = AppVersion::Parse(QString::fromLatin1(OrderCases[index].Higher));
        QVERIFY(lower && higher);
        // Checks that < and <= agree and that == holds for a version and itself.
        QVERIFY(*lower < *higher);
        QVERIFY(!(*higher <= *lower));
        QVERIFY(*lower == *lower);
    }

    void runningVersionIsTheBuildsVersion()
    {
        QCOMPARE(AppVersion::Running().ToString(),
                 QString::asprintf("%d.%d.%d.%d", VELOX_VERSION_MAJOR, VELOX_VERSION_MINOR,
                                   VELOX_VERSION_PATCH, VELOX_VERSION_BUILD));
    }

    void informationFiles_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(InfoCases)); ++i)
            QTest::newRow(InfoCases[i].Name) << i;
    }
    void informationFiles()
    {
        QFETCH(int, index);
        const InfoCase &c = InfoCases[index];
        QString error;
        try {
            // Each valid row names one file; for the other rows Parse throws before these checks,
            // so only the message is checked.
            const UpdateInformation info =
                UpdateInformation::Parse(c.Json, QStringLiteral("WbUpd"), Base);
            QCOMPARE(info.Version.ToString(), QStringLiteral("1.2.0.7"));
            QCOMPARE(info.Files.size(), 1);
        } catch (const VeloxError &e) {
            error = e.Message();
        }
        // error stays empty when Parse succeeded, as the nullptr rows expect.
        VERIFY_ERROR_TEXT(error, c.Error);
    }

    void fileFieldsAreRead()
    {
        // The first entry has a relative address with "..", a digest mixing upper- and lowercase
        // hex, and executable true. The second has size 0, no description and an absolute http
        // address.
        const QByteArray json = File(
            "{\"name\": \"bin/velox\", \"description\": \"Program\", \"url\": \"../dl/velox?v=2\","
            " \"size\": 123456, \"sha256\": \"" +
            QByteArray(32, 'A') + QByteArray(32, 'b') +
            "\", \"executable\": true}, {\"name\": \"b\", \"url\": \"http://mirror.example/b\","
            " \"size\": 0, \"sha256\": \"" +
            Digest + "\"}");
        const UpdateInformation info = UpdateInformation::Parse(json, "WbUpd", Base);
        QCOMPARE(info.Files.size(), 2);
        const UpdateFile &a = info.Files[0];
        QCOMPARE(a.Name, QStringLiteral("bin/velox"));
        QCOMPARE(a.Description, QStringLiteral("Program"));
        QCOMPARE(a.Url, QUrl(QStringLiteral("https://updates.example/dl/velox?v=2")));
        QCOMPARE(a.Size, 123456);
        QCOMPARE(a.Sha256, QByteArray::fromHex(QByteArray(32, 'A') + QByteArray(32, 'b')));
        QVERIFY(a.Executable);
        const UpdateFile &b = info.Files[1];
        QCOMPARE(b.Description, QStringLiteral("b")); // the name when there is none
        QCOMPARE(b.Url, QUrl(QStringLiteral("http://mirror.example/b")));
        QVERIFY(!b.Executable);
    }
};

QTEST_GUILESS_MAIN(TestUpdateInformation)
#include "tst_updateinformation.moc"
