// ECDSA P-256 signatures over SHA-256 and the system's random bytes, behind the platform layer:
// OpenSSL's EVP on POSIX, CNG (bcrypt, crypt32) on Windows. Standard encodings only: private keys
// as PKCS#8 (PEM or DER), public keys as SubjectPublicKeyInfo DER, signatures as DER
// (SEQUENCE of the INTEGERs r and s, RFC 5480 / X9.62).
#pragma once

#include <memory>
#include <span>
#include <string>

#include "common/Bytes.h"
#include "common/Result.h"

namespace platform {

// Signs with one private key. Thread-safe once made.
class SigningKey
{
public:
    virtual ~SigningKey() = default;

    // The DER signature of message (SHA-256 inside); at most kMaxSignatureBytes.
    virtual common::Result<common::Bytes> sign(common::ByteView message) const = 0;
    // The public half as SubjectPublicKeyInfo DER.
    virtual const common::Bytes& publicKey() const = 0;
    // The private key as PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----"), for the key file.
    virtual std::string privateKeyPem() const = 0;
};

// Checks signatures against one public key. Thread-safe once made.
class SignatureVerifier
{
public:
    virtual ~SignatureVerifier() = default;

    // True only when signature is a DER ECDSA signature of message under the key.
    virtual bool verify(common::ByteView message, common::ByteView signature) const = 0;
};

// A DER ECDSA P-256 signature is at most 72 bytes: two INTEGERs of up to 33 bytes in a SEQUENCE.
constexpr std::size_t kMaxSignatureBytes = 72;

// A fresh P-256 key from the system's generator.
common::Result<std::unique_ptr<SigningKey>> GenerateSigningKey();

// The key in a key file's bytes: PKCS#8, PEM or DER. Refused (InvalidArgument, a message for the
// user without the file's name) when it is no private key, or one of another kind or curve.
common::Result<std::unique_ptr<SigningKey>> LoadSigningKey(common::ByteView file);

// The public key in SubjectPublicKeyInfo DER. Refused when it is no P-256 public key.
common::Result<std::unique_ptr<SignatureVerifier>> LoadPublicKey(common::ByteView spki);

// Fills bytes from the operating system's generator (getrandom, BCryptGenRandom).
common::Status FillRandom(std::span<std::uint8_t> bytes);

} // namespace platform
