// The update information file and its signature.
//
// Input: parts separated by lines of "~~~": the information file, then optionally its signature
// file, then optionally a trusted comment. The signature given is checked with the target's own
// key; the target also signs the file itself, as the release tools do, and that signature must
// hold, so that the parser behind the check sees every file. A file that parses must describe a
// release the installer can take.
#include "fuzz/FuzzInput.h"
#include "platform/VeloxError.h"
#include "update/MinisignVerifier.h"
#include "update/UpdateInformation.h"

#include <QSet>
#include <sodium.h>

namespace {

// A key made for this target with "minisign -G -W"; its secret half is here so that the target
// can sign. It signs nothing else.
const QByteArray PublicKey = "RWS7pfsqDpBlt49qNTX0Q4YRw8/VhQlEVR/nlddd+Lf+FM2e4/Mv1ao9";
const QByteArray KeyId = QByteArray::fromHex("bba5fb2a0e9065b7");
const QByteArray Seed =
    QByteArray::fromHex("69f5591a923f9164dc12953db9cd84742a3eb2c8e6ccf68a00d6383acb0d9ecc");

struct Signer
{
    unsigned char Public[crypto_sign_PUBLICKEYBYTES];
    unsigned char Secret[crypto_sign_SECRETKEYBYTES];

    Signer()
    {
        FuzzInput::Expect(sodium_init() >= 0, "libsodium");
        crypto_sign_seed_keypair(Public, Secret,
                                 reinterpret_cast<const unsigned char *>(Seed.constData()));
    }

    QByteArray Sign(const QByteArray &Message) const
    {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(Message.constData()),
                             static_cast<unsigned long long>(Message.size()), Secret);
        return signature;
    }

    // A signature file as minisign writes it: prehashed (BLAKE2b-512 of the file) or legacy.
    QByteArray SignatureFile(const QByteArray &Data, const QByteArray &Comment, bool Legacy) const
    {
        QByteArray signed_ = Data;
        if (!Legacy) {
            signed_.resize(crypto_generichash_BYTES_MAX);
            crypto_generichash(reinterpret_cast<unsigned char *>(signed_.data()),
                               crypto_generichash_BYTES_MAX,
                               reinterpret_cast<const unsigned char *>(Data.constData()),
                               static_cast<unsigned long long>(Data.size()), nullptr, 0);
        }
        const QByteArray signature = Sign(signed_);
        const QByteArray global = Sign(signature + Comment);
        return "untrusted comment: signed by the fuzz target\n" +
               (QByteArray(Legacy ? "Ed" : "ED") + KeyId + signature).toBase64() +
               "\ntrusted comment: " + Comment + "\n" + global.toBase64() + "\n";
    }
};

void CheckParsed(const UpdateInformation &Info)
{
    FuzzInput::Expect(!Info.Files.isEmpty() && Info.Files.size() <= UpdateInformation::MaxFiles,
                      "number of files");
    QSet<QString> names;
    for (const UpdateFile &f : Info.Files) {
        FuzzInput::Expect(UpdateInformation::IsSafeName(f.Name), "a name outside the folder");
        FuzzInput::Expect(!names.contains(f.Name), "a name twice");
        names.insert(f.Name);
        FuzzInput::Expect(f.Url.isValid() && (f.Url.scheme() == QLatin1String("https") ||
                                              f.Url.scheme() == QLatin1String("http")),
                          "an address that is no http or https");
        FuzzInput::Expect(f.Size >= 0 && f.Size <= UpdateInformation::MaxFileSize, "size");
        FuzzInput::Expect(f.Sha256.size() == 32, "digest length");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static const Signer signer;
    static const MinisignVerifier verifier(PublicKey);
    const QList<QByteArray> parts = FuzzInput::Parts(FuzzInput::Bytes(Data, Size));
    const QByteArray &info = parts[0];

    if (parts.size() > 1) {
        QString reason;
        const bool ok = verifier.Verify(info, parts[1], &reason);
        FuzzInput::Expect(ok || !reason.isEmpty(), "a refused signature without a reason");
    }

    // One line of trusted comment, as minisign takes it.
    QByteArray comment = parts.size() > 2 ? parts[2] : QByteArray("timestamp:1765584000");
    comment = comment.left(comment.indexOf('\n')).left(comment.indexOf('\r'));
    for (bool legacy : {false, true}) {
        QString reason, trusted;
        const bool ok =
            verifier.Verify(info, signer.SignatureFile(info, comment, legacy), &reason, &trusted);
        if (!ok)
            std::fprintf(stderr, "refused: %s\n", qPrintable(reason));
        FuzzInput::Expect(ok, "a file signed with the key refused");
        FuzzInput::Expect(trusted == QString::fromUtf8(comment), "trusted comment");
    }

    try {
        CheckParsed(UpdateInformation::Parse(info, QStringLiteral("WbUpd"),
                                             QUrl(QStringLiteral("https://velox-communicator."
                                                                 "example/update/info.json"))));
    } catch (const VeloxError &) {
        // Not an information file: the check says why and updates nothing.
    }
    return 0;
}
