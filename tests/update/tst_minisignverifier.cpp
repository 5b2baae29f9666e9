/*
 * Tests MinisignVerifier with real signatures from the minisign command-line tool. Each row writes
 * a small JSON file and signs it with a test key from the fixture. It splits the .minisig into its
 * four lines, changes them as the row's Change says, and joins them again. It then checks the
 * result against the release public key. A valid signature must give back the trusted comment used
 * when signing. A rejected one must give a reason containing the row's text. The other tests check
 * how the constructor reads keys and their ids, and that it throws VeloxError on malformed keys.
 */
#include "platform/VeloxError.h"
#include "tests/update/UpdateFixture.h"
#include "update/MinisignVerifier.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

enum class Change
{
    None,
    Data,           // one byte of the signed file changed
    TrustedComment, // the trusted comment rewritten
    SignatureByte,  // one bit of the signature flipped
    OtherKey,       // signed with another key
    CrLf,           // the signature file with CR LF line ends
    MissingGlobal,  // the last line (the comment's signature) left out
    NotBase64,      // the signature line is no base64
    Empty,          // no signature at all
};

struct SignatureCase
{
    const char *Name;
    bool Legacy; // minisign -l: the file itself signed, not its BLAKE2b digest
    Change How;
    const char *Reason; // part of the reason; nullptr when the signature verifies
};

const SignatureCase SignatureCases[] = {
    {"prehashed signature", false, Change::None, nullptr},
    {"legacy signature", true, Change::None, nullptr},
    {"CR LF line ends", false, Change::CrLf, nullptr},
    {"changed file, prehashed", false, Change::Data, "does not match"},
    {"changed file, legacy", true, Change::Data, "does not match"},
    {"changed trusted comment", false, Change::TrustedComment, "trusted comment"},
    {"flipped signature bit", false, Change::SignatureByte, "does not match"},
    {"signed with another key", false, Change::OtherKey, "another key"},
    {"comment signature missing", false, Change::MissingGlobal, "format"},
    {"signature not base64", false, Change::NotBase64, "format"},
    {"no signature", false, Change::Empty, "format"},
};

QByteArray SignWith(const TestKey &Key, const QString &File, bool Legacy)
{
    QStringList args{QStringLiteral("-S"),
                     QStringLiteral("-s"),
                     Key.SecretFile,
                     QStringLiteral("-m"),
                     File,
                     QStringLiteral("-t"),
                     QStringLiteral("release 1.2.0.7")};
    // With -l, minisign signs the file itself rather than its prehash.
    if (Legacy)
        args << QStringLiteral("-l");
    QByteArray out;
    if (RunTool(QStringLiteral("minisign"), args, &out) != 0)
        qWarning("minisign -S: %s", out.constData());
    return ReadBytes(File + QStringLiteral(".minisig"));
}

} // namespace

class TestMinisignVerifier : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        // The keys are made once in the shared temporary folder, after the folder is known to
        // exist, and are used by every test function.
        FKeys = std::make_unique<TestKeys>(FDir.path());
        VERIFY_EMPTY(FKeys->Error());
    }

    void signatures_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(SignatureCases)); ++i)
            QTest::newRow(SignatureCases[i].Name) << i;
    }
    void signatures()
    {
        QFETCH(int, index);
        const SignatureCase &c = SignatureCases[index];
        const QByteArray data = "{\"format\": \"WbUpd\", \"version\": \"1.2.0.7\"}\n";
        // A file name per row, so no row reads another row's file or .minisig.
        const QString file = FDir.filePath(QStringLiteral("info-%1.json").arg(index));
        QVERIFY(WriteBytes(file, data));
        QByteArray signature =
            SignWith(c.How == Change::OtherKey ? FKeys->Other : FKeys->Release, file, c.Legacy);
        QVERIFY(!signature.isEmpty());
        QByteArray checked = data;
        // A .minisig has four lines: the untrusted comment, the signature, the trusted comment,
        // and the signature over signature and trusted comment. Index 1 is the signature and index
        // 2 the trusted comment.
        QList<QByteArray> lines = signature.trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        switch (c.How) {
        case Change::Data:
            // Only the verified copy changes; the signature still covers the original bytes.
            checked[12] = 'X';
            break;
        case Change::TrustedComment:
            lines[2] = "trusted comment: release 9.9.9.9";
            break;
        case Change::SignatureByte: {
            // The decoded signature line holds 2 algorithm bytes and an 8-byte key id, then the
            // Ed25519 signature. Byte 20 therefore lies in the signature itself, so the key id
            // still matches and the reason is "does not match".
            QByteArray raw = QByteArray::fromBase64(lines[1]);
            raw[20] = char(raw[20] ^ 0x01);
            lines[1] = raw.toBase64();
            break;
        }
        case Change::CrLf:
            for (QByteArray &l : lines)
                l += '\r';
            break;
        case Change::MissingGlobal:
            lines.removeLast();
            break;
        case Change::NotBase64:
            // The '!' characters are outside the base64 alphabet.
            lines[1] = "RUT!!not base64!!";
            break;
        default:
            break;
        }
        // Other rows are joined with LF plus a final LF, as minisign writes them. The CrLf row
        // keeps its added '\r' before each LF.
        signature = c.How == Change::Empty ? QByteArray() : lines.join('\n') + '\n';

        // Always the release key, so the OtherKey row fails on the key id with "another key".
        const MinisignVerifier verifier(FKeys->Release.PublicKey());
        QString reason;
        QString comment;
        const bool valid = verifier.Verify(checked, signature, &reason, &comment);
        // A row should verify exactly when it names no reason.
        QCOMPARE(valid, c.Reason == nullptr);
        if (valid)
            QCOMPARE(comment, QStringLiteral("release 1.2.0.7"));
        else
            QVERIFY2(reason.contains(QLatin1String(c.Reason)), qPrintable(reason));
    }

    void keyFileOrKeyLineAlike()
    {
        const QByteArray file = FKeys->Release.PublicKey();
        // The last line of a public key file is the base64 key; the first is its untrusted
        // comment.
        const QByteArray line = file.trimmed().split('\n').last();
        const MinisignVerifier fromFile(file);
        const MinisignVerifier fromLine(line);
        // A whole key file and its bare key line must name the same key.
        QCOMPARE(fromLine.KeyIdText(), fromFile.KeyIdText());
        // minisign names the key in the comment line of the file.
        QVERIFY2(file.contains(fromFile.KeyIdText().toLatin1()), file.constData());
    }

    // The id as minisign prints it in a key's comment line: hex without leading zeros.
    void keyIdAsMinisignPrintsIt()
    {
        const struct
        {
            const char *IdLittleEndian;
            const char *Text;
        } cases[] = {
            {"0102030405060700", "7060504030201"},
            {"00000000000000f0", "F000000000000000"},
            {"0100000000000000", "1"},
        };
        for (const auto &c : cases) {
            // Builds a raw public key: the "Ed" algorithm tag, the 8-byte id, then 32 filler bytes
            // for the key. Read little-endian, 01 02 … 07 00 is 0x0007060504030201, printed as
            // "7060504030201". A last byte of f0 becomes the top byte, so it reads
            // "F000000000000000".
            const QByteArray key =
                "Ed" + QByteArray::fromHex(c.IdLittleEndian) + QByteArray(32, '\x11');
            const MinisignVerifier verifier(key.toBase64());
            QCOMPARE(verifier.KeyIdText(), QString::fromLatin1(c.Text));
        }
    }

    void malformedKeysAreRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not base64") << QByteArray("RWT!!!!");
        QTest::newRow("too short") << QByteArray("RWTcNrWjiRHiJo5ho0LhrKM5");
        // A signature line must not be taken for a key line.
        QTest::newRow("a signature, not a key") << QByteArray(
            "RUTcNrWjiRHiJhBHiYKCVqV5BLkJkz+Bcq3o+pfghJ7nzaemm3DwWujatdAI4Qs+U8N1oMSic"
            "QnSoKKvJOEOiTi3M1b8j6moEg0=");
    }
    void malformedKeysAreRefused()
    {
        QFETCH(QByteArray, key);
        // A refused key surfaces only as a VeloxError thrown from the constructor.
        QVERIFY_THROWS_EXCEPTION(VeloxError, MinisignVerifier{key});
    }

private:
    QTemporaryDir FDir;
    // Set in initTestCase and kept for all test functions.
    std::unique_ptr<TestKeys> FKeys;
};

QTEST_GUILESS_MAIN(TestMinisignVerifier)
#include "tst_minisignverifier.moc"
