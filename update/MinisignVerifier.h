#pragma once

#include <QByteArray>
#include <QString>
#include <array>

// Checks detached signatures in minisign's format against one Ed25519 public key.
//
// The key is what "minisign -G" writes to its public key file: the whole file, or only its
// base64 line. A signature file holds an untrusted comment line, the base64 signature (algorithm,
// key id, Ed25519 signature over the data, or over its BLAKE2b-512 digest for the prehashed
// algorithm "ED"), the trusted comment line and the base64 signature over the first signature and
// the trusted comment. Both signatures must verify, and the key ids must match.
class MinisignVerifier
{
public:
    // Raises VeloxError when PublicKey is not a minisign Ed25519 public key.
    explicit MinisignVerifier(const QByteArray &PublicKey);

    // True when Signature is a valid signature of Data by this key; otherwise false with the
    // reason in *Reason when given.
    bool Verify(const QByteArray &Data, const QByteArray &Signature, QString *Reason = nullptr,
                QString *TrustedComment = nullptr) const;

    // The key id as minisign prints it (16 upper-case hexadecimal digits).
    QString KeyIdText() const;

private:
    std::array<unsigned char, 8> FKeyId{};
    std::array<unsigned char, 32> FKey{};
};
