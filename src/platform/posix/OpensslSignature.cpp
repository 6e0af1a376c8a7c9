// The signature layer on OpenSSL's EVP interface (OpenSSL 3).
#include "platform/Signature.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/random.h>

namespace platform {

namespace {

using common::ErrorCode;
using common::MakeError;

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// OpenSSL keeps its errors per thread; a failure here must not be reported by a later call.
std::string lastError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isP256(EVP_PKEY* key)
{
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

common::Result<common::Bytes> publicDer(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return MakeError(ErrorCode::InvalidArgument, "cannot encode the public key: " + lastError());
    common::Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

class OpensslSigningKey final : public SigningKey
{
public:
    OpensslSigningKey(Pkey key, common::Bytes publicKey)
        : m_key(std::move(key))
        , m_public(std::move(publicKey))
    {
    }

    common::Result<common::Bytes> sign(common::ByteView message) const override
    {
        // Setting a signing context up costs about as much as a tenth of the signature itself: each
        // thread keeps one per key and signs with a copy.
        EVP_PKEY_CTX* ctx = threadContext();
        unsigned char digest[32];
        unsigned int digestLength = 0;
        if (ctx == nullptr || EVP_Digest(message.data(), message.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1)
            return MakeError(ErrorCode::IoError, "cannot sign: " + lastError());
        common::Bytes signature(kMaxSignatureBytes);
        std::size_t length = signature.size();
        if (EVP_PKEY_sign(ctx, signature.data(), &length, digest, digestLength) != 1)
            return MakeError(ErrorCode::IoError, "cannot sign: " + lastError());
        signature.resize(length);
        return signature;
    }

    const common::Bytes& publicKey() const override { return m_public; }

    std::string privateKeyPem() const override
    {
        Bio bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return {};
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(length));
    }

private:
    // This thread's context for this key, made at its first signature; nullptr when it cannot be.
    EVP_PKEY_CTX* threadContext() const
    {
        struct Cached
        {
            std::uint64_t key = 0;
            PkeyCtx ctx;
        };
        thread_local Cached cached;
        if (cached.key != m_serial || !cached.ctx) {
            PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
            if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1
                || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
                return nullptr;
            cached.ctx = std::move(ctx);
            cached.key = m_serial;
        }
        return cached.ctx.get();
    }

    Pkey m_key;
    common::Bytes m_public;
    // Unique for the process's life, unlike the object's address: a thread's cached context must
    // never sign with a key gone and another made in its place.
    const std::uint64_t m_serial = nextSerial();

    static std::uint64_t nextSerial()
    {
        static std::atomic<std::uint64_t> serial { 0 };
        return ++serial;
    }
};

class OpensslVerifier final : public SignatureVerifier
{
public:
    explicit OpensslVerifier(Pkey key)
        : m_key(std::move(key))
    {
    }

    bool verify(common::ByteView message, common::ByteView signature) const override
    {
        if (signature.empty() || signature.size() > kMaxSignatureBytes)
            return false;
        MdCtx ctx(EVP_MD_CTX_new());
        const bool good = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) == 1
            && EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
        ERR_clear_error();
        return good;
    }

private:
    Pkey m_key;
};

common::Result<std::unique_ptr<SigningKey>> wrap(Pkey key)
{
    if (!isP256(key.get())) {
        ERR_clear_error();
        return MakeError(ErrorCode::InvalidArgument, "not a P-256 (prime256v1) EC key");
    }
    auto publicKey = publicDer(key.get());
    if (!publicKey)
        return publicKey.error();
    return std::unique_ptr<SigningKey>(new OpensslSigningKey(std::move(key), std::move(*publicKey)));
}

} // namespace

common::Result<std::unique_ptr<SigningKey>> GenerateSigningKey()
{
    Pkey key(EVP_EC_gen("P-256"));
    if (!key)
        return MakeError(ErrorCode::IoError, "cannot make a P-256 key: " + lastError());
    return wrap(std::move(key));
}

common::Result<std::unique_ptr<SigningKey>> LoadSigningKey(common::ByteView file)
{
    if (file.empty() || file.size() > 64 * 1024)
        return MakeError(ErrorCode::InvalidArgument, "not a private key");
    Pkey key;
    // PEM first (PKCS#8, or the traditional EC form OpenSSL also writes); else DER PKCS#8.
    Bio bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())));
    if (bio)
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        const unsigned char* p = file.data();
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(file.size())));
        if (key && p != file.data() + file.size())
            key.reset();
    }
    if (!key) {
        ERR_clear_error();
        return MakeError(ErrorCode::InvalidArgument, "not a private key in PEM or DER");
    }
    return wrap(std::move(key));
}

common::Result<std::unique_ptr<SignatureVerifier>> LoadPublicKey(common::ByteView spki)
{
    const unsigned char* p = spki.data();
    Pkey key(spki.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    // Trailing bytes would let two texts name one key.
    if (!key || p != spki.data() + spki.size() || !isP256(key.get())) {
        ERR_clear_error();
        return MakeError(ErrorCode::InvalidArgument, "not a P-256 public key (SubjectPublicKeyInfo DER)");
    }
    return std::unique_ptr<SignatureVerifier>(new OpensslVerifier(std::move(key)));
}

common::Status FillRandom(std::span<std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return MakeError(ErrorCode::IoError, std::string("getrandom: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return common::Ok {};
}

} // namespace platform
