/*
 * Verifies detached minisign signatures with libsodium. The constructor reads the public key once
 * and throws if it is malformed. Verify checks the signature file's four-line layout, then the key
 * id, then the Ed25519 signature over the data, or over its BLAKE2b digest for the "ED" algorithm.
 * Finally it checks the global signature that binds the trusted comment to the first signature.
 * Each failure returns false with a reason instead of throwing.
 */
#include "update/MinisignVerifier.h"

#include "platform/VeloxError.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <optional>
#include <sodium.h>

namespace {

// Decoded sizes: a key blob is 2+8+32=42 bytes and a signature blob 2+8+64=74 bytes.
constexpr qsizetype AlgorithmSize = 2;
constexpr qsizetype KeyIdSize = 8;
constexpr qsizetype PublicKeySize = 32;
constexpr qsizetype SignatureSize = 64;
static_assert(PublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(SignatureSize == crypto_sign_BYTES);

const QByteArray UntrustedPrefix = "untrusted comment:";
const QByteArray TrustedPrefix = "trusted comment: ";

// The static local runs sodium_init only on the first call.
void InitSodium()
{
    // Thread-safe and cheap after the first call; fails only when no entropy source exists,
    // which verification does not need.
    static const int ready = sodium_init();
    (void)ready;
}

// Strict base64: the characters of the standard alphabet and padding only.
std::optional<QByteArray> FromBase64(const QByteArray &Text)
{
    // With AbortOnBase64DecodingErrors, any character outside the alphabet makes the result false
    // instead of being skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(Text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// CR LF endings become plain lines, and trailing empty lines are dropped so that a final newline
// does not add a line.
QList<QByteArray> Lines(const QByteArray &Text)
{
    QList<QByteArray> lines;
    for (QByteArray line : Text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Returns false so that a caller can return its result directly; Reason may be null.
bool Fail(QString *Reason, const QString &Text)
{
    if (Reason)
        *Reason = Text;
    return false;
}

} // namespace

MinisignVerifier::MinisignVerifier(const QByteArray &PublicKey)
{
    InitSodium();
    // The key file's comment line is optional; the key is the last line.
    const QList<QByteArray> lines = Lines(PublicKey.trimmed());
    // Only the last line is decoded, and it must decode to exactly 42 bytes starting with "Ed".
    const auto key = lines.isEmpty() ? std::nullopt : FromBase64(lines.last().trimmed());
    if (!key || key->size() != AlgorithmSize + KeyIdSize + PublicKeySize || !key->startsWith("Ed"))
        throw VeloxError(QStringLiteral("The update key built into the program is not a valid "
                                        "minisign Ed25519 public key."));
    // Bytes 2–9 hold the key id and bytes 10–41 the public key.
    std::memcpy(FKeyId.data(), key->constData() + AlgorithmSize, KeyIdSize);
    std::memcpy(FKey.data(), key->constData() + AlgorithmSize + KeyIdSize, PublicKeySize);
}

QString MinisignVerifier::KeyIdText() const
{
    // minisign prints the id as a little-endian 64-bit number in hex, without leading zeros.
    quint64 id = 0;
    // Reads the id bytes from the last one down, so bytes 01 02 … 08 give 0x0807060504030201,
    // printed "807060504030201".
    for (int i = KeyIdSize - 1; i >= 0; --i)
        id = (id << 8) | static_cast<quint8>(FKeyId[i]);
    return QString::number(id, 16).toUpper();
}

bool MinisignVerifier::Verify(const QByteArray &Data, const QByteArray &Signature, QString *Reason,
                              QString *TrustedComment) const
{
    const QList<QByteArray> lines = Lines(Signature);
    // The required lines are the untrusted comment, the signature, the trusted comment and the
    // global signature, in that order.
    if (lines.size() != 4 || !lines[0].startsWith(UntrustedPrefix) ||
        !lines[2].startsWith(TrustedPrefix))
        return Fail(Reason, QStringLiteral("the signature file is not in minisign's format"));
    const auto signature = FromBase64(lines[1]);
    if (!signature || signature->size() != AlgorithmSize + KeyIdSize + SignatureSize)
        return Fail(Reason, QStringLiteral("the signature file is not in minisign's format"));
    const QByteArray algorithm = signature->left(AlgorithmSize);
    // "ED" marks a signature made over a digest of the data; "Ed" marks one made over the data
    // itself.
    const bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed")
        return Fail(Reason, QStringLiteral("the signature uses an unknown algorithm"));
    // Comparing key ids first yields a clearer reason than a failed cryptographic check would.
    if (std::memcmp(signature->constData() + AlgorithmSize, FKeyId.data(), KeyIdSize) != 0)
        return Fail(Reason, QStringLiteral("the signature was made with another key"));
    const auto *sig =
        reinterpret_cast<const unsigned char *>(signature->constData() + AlgorithmSize + KeyIdSize);

    int verified = -1;
    if (prehashed) {
        // An unkeyed BLAKE2b digest of the full 64-byte length, which is what gets verified in
        // this case.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char *>(Data.constData()),
                           static_cast<unsigned long long>(Data.size()), nullptr, 0);
        verified = crypto_sign_verify_detached(sig, digest, sizeof digest, FKey.data());
    } else {
        verified = crypto_sign_verify_detached(
            sig, reinterpret_cast<const unsigned char *>(Data.constData()),
            static_cast<unsigned long long>(Data.size()), FKey.data());
    }
    if (verified != 0)
        return Fail(Reason, QStringLiteral("the signature does not match the file"));

    // The trusted comment is signed together with the signature, so that it cannot be changed.
    const QByteArray comment = lines[2].mid(TrustedPrefix.size());
    const auto global = FromBase64(lines[3]);
    if (!global || global->size() != SignatureSize)
        return Fail(Reason, QStringLiteral("the signature file is not in minisign's format"));
    // The global signature covers the 64 signature bytes followed by the trusted comment.
    QByteArray signedComment =
        QByteArray(reinterpret_cast<const char *>(sig), SignatureSize) + comment;
    if (crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char *>(global->constData()),
            reinterpret_cast<const unsigned char *>(signedComment.constData()),
            static_cast<unsigned long long>(signedComment.size()), FKey.data()) != 0)
        return Fail(Reason, QStringLiteral("the signature's trusted comment was changed"));
    // The comment is handed out only after both signatures have been verified.
    if (TrustedComment)
        *TrustedComment = QString::fromUtf8(comment);
    return true;
}
