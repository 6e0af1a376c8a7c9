// The signature layer on CNG. CNG takes keys and signatures as raw numbers; the standard DER forms
// around them (PKCS#8, SubjectPublicKeyInfo, the signature's SEQUENCE) are read and written here
// for P-256 alone, strictly, since crypt32's decoders for them are missing where the tests run.
#include "platform/Signature.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/Base64.h"

namespace platform {

namespace {

using common::ByteView;
using common::Bytes;
using common::ErrorCode;
using common::MakeError;

constexpr std::size_t kCoordinate = 32;

// DER of the OIDs id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7).
constexpr std::array<std::uint8_t, 9> kEcPublicKeyOid = { 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01 };
constexpr std::array<std::uint8_t, 10> kP256Oid = { 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07 };

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOid = 0x06;

bool ok(NTSTATUS status)
{
    return status >= 0;
}

// One DER element: tag, definite minimal length, content.
struct Element
{
    std::uint8_t tag = 0;
    ByteView content;
    ByteView whole; // tag and length included
};

// Takes the next element off in, or nothing when it is not well-formed DER.
std::optional<Element> take(ByteView& in)
{
    if (in.size() < 2)
        return std::nullopt;
    Element e;
    e.tag = in[0];
    std::size_t length = in[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 2 || in.size() < 2 + count)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | in[2 + i];
        // Minimal: a long form only past 127, and no leading zero byte.
        if (length < 0x80 || (count == 2 && length < 0x100))
            return std::nullopt;
        header += count;
    }
    if (in.size() - header < length)
        return std::nullopt;
    e.content = in.subspan(header, length);
    e.whole = in.subspan(0, header + length);
    in = in.subspan(header + length);
    return e;
}

std::optional<ByteView> takeTagged(ByteView& in, std::uint8_t tag)
{
    auto e = take(in);
    if (!e || e->tag != tag)
        return std::nullopt;
    return e->content;
}

// The content of der when der is one SEQUENCE and nothing after it.
std::optional<ByteView> onlySequence(ByteView der)
{
    auto body = takeTagged(der, kSequence);
    if (!body || !der.empty())
        return std::nullopt;
    return body;
}

bool same(ByteView a, std::span<const std::uint8_t> b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void appendLength(Bytes& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

void appendElement(Bytes& out, std::uint8_t tag, ByteView content)
{
    out.push_back(tag);
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// A positive INTEGER's minimal content for a big-endian number.
Bytes integerContent(ByteView number)
{
    std::size_t skip = 0;
    while (skip + 1 < number.size() && number[skip] == 0)
        ++skip;
    Bytes content;
    if (number[skip] & 0x80)
        content.push_back(0);
    content.insert(content.end(), number.begin() + static_cast<std::ptrdiff_t>(skip), number.end());
    return content;
}

// A positive INTEGER of at most 32 significant bytes, minimally encoded, as 32 big-endian bytes.
std::optional<std::array<std::uint8_t, kCoordinate>> readScalar(ByteView content)
{
    if (content.empty() || (content[0] & 0x80))
        return std::nullopt;
    if (content.size() > 1 && content[0] == 0 && !(content[1] & 0x80))
        return std::nullopt;
    if (content[0] == 0 && content.size() > 1)
        content = content.subspan(1);
    if (content.size() > kCoordinate)
        return std::nullopt;
    std::array<std::uint8_t, kCoordinate> value {};
    std::copy(content.begin(), content.end(), value.end() - static_cast<std::ptrdiff_t>(content.size()));
    return value;
}

// AlgorithmIdentifier { id-ecPublicKey, prime256v1 }.
bool isP256Algorithm(ByteView content)
{
    auto oid = take(content);
    auto curve = take(content);
    return oid && curve && content.empty() && same(oid->whole, kEcPublicKeyOid) && same(curve->whole, kP256Oid);
}

// An uncompressed point 04 || X || Y.
std::optional<ByteView> readPoint(ByteView bitString)
{
    if (bitString.size() != 2 + 2 * kCoordinate || bitString[0] != 0 || bitString[1] != 0x04)
        return std::nullopt;
    return bitString.subspan(2);
}

struct KeyNumbers
{
    std::array<std::uint8_t, kCoordinate> d {};
    std::array<std::uint8_t, 2 * kCoordinate> xy {};
};

// ECPrivateKey (RFC 5915): { 1, OCTET STRING d, [0] curve OPTIONAL, [1] BIT STRING point }.
// The point is required: CNG does not derive it. outerCurve tells whether PKCS#8 named the curve.
std::optional<KeyNumbers> readEcPrivateKey(ByteView der, bool outerCurve)
{
    auto body = onlySequence(der);
    if (!body)
        return std::nullopt;
    auto version = takeTagged(*body, kInteger);
    auto d = takeTagged(*body, kOctetString);
    if (!version || version->size() != 1 || (*version)[0] != 1 || !d || d->size() != kCoordinate)
        return std::nullopt;
    KeyNumbers numbers;
    std::copy(d->begin(), d->end(), numbers.d.begin());
    bool curve = outerCurve;
    bool point = false;
    while (!body->empty()) {
        auto e = take(*body);
        if (!e)
            return std::nullopt;
        if (e->tag == 0xA0) {
            if (!same(e->content, kP256Oid))
                return std::nullopt;
            curve = true;
        } else if (e->tag == 0xA1) {
            ByteView inner = e->content;
            auto bits = takeTagged(inner, kBitString);
            auto xy = bits ? readPoint(*bits) : std::nullopt;
            if (!xy || !inner.empty())
                return std::nullopt;
            std::copy(xy->begin(), xy->end(), numbers.xy.begin());
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!curve || !point)
        return std::nullopt;
    return numbers;
}

// PKCS#8 PrivateKeyInfo { 0, AlgorithmIdentifier, OCTET STRING ECPrivateKey, [0] attributes }.
std::optional<KeyNumbers> readPkcs8(ByteView der)
{
    auto body = onlySequence(der);
    if (!body)
        return std::nullopt;
    auto version = takeTagged(*body, kInteger);
    auto algorithm = takeTagged(*body, kSequence);
    auto key = takeTagged(*body, kOctetString);
    if (!version || version->size() != 1 || (*version)[0] != 0 || !algorithm || !isP256Algorithm(*algorithm) || !key)
        return std::nullopt;
    if (!body->empty()) {
        auto attributes = take(*body);
        if (!attributes || attributes->tag != 0xA0 || !body->empty())
            return std::nullopt;
    }
    return readEcPrivateKey(*key, true);
}

Bytes spkiOf(const KeyNumbers& numbers)
{
    Bytes algorithm(kEcPublicKeyOid.begin(), kEcPublicKeyOid.end());
    algorithm.insert(algorithm.end(), kP256Oid.begin(), kP256Oid.end());
    Bytes bits = { 0x00, 0x04 };
    bits.insert(bits.end(), numbers.xy.begin(), numbers.xy.end());
    Bytes content;
    appendElement(content, kSequence, algorithm);
    appendElement(content, kBitString, bits);
    Bytes spki;
    appendElement(spki, kSequence, content);
    return spki;
}

Bytes pkcs8Of(const KeyNumbers& numbers)
{
    Bytes point = { 0x00, 0x04 };
    point.insert(point.end(), numbers.xy.begin(), numbers.xy.end());
    Bytes pointElement;
    appendElement(pointElement, kBitString, point);
    Bytes ecContent = { kInteger, 0x01, 0x01 };
    appendElement(ecContent, kOctetString, numbers.d);
    appendElement(ecContent, 0xA1, pointElement);
    Bytes ecKey;
    appendElement(ecKey, kSequence, ecContent);

    Bytes algorithm(kEcPublicKeyOid.begin(), kEcPublicKeyOid.end());
    algorithm.insert(algorithm.end(), kP256Oid.begin(), kP256Oid.end());
    Bytes content = { kInteger, 0x01, 0x00 };
    appendElement(content, kSequence, algorithm);
    appendElement(content, kOctetString, ecKey);
    Bytes der;
    appendElement(der, kSequence, content);
    return der;
}

std::string pemOf(ByteView der)
{
    const std::string text = common::EncodeBase64(der);
    std::string pem = "-----BEGIN PRIVATE KEY-----\n";
    for (std::size_t at = 0; at < text.size(); at += 64)
        pem.append(text, at, 64).append("\n");
    pem += "-----END PRIVATE KEY-----\n";
    return pem;
}

// The DER inside a PEM block labelled label, or nothing when text holds none.
std::optional<Bytes> pemBlock(std::string_view text, std::string_view label)
{
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const auto from = text.find(begin);
    if (from == std::string_view::npos)
        return std::nullopt;
    const auto to = text.find(end, from + begin.size());
    if (to == std::string_view::npos)
        return std::nullopt;
    std::string base64;
    for (const char c : text.substr(from + begin.size(), to - from - begin.size()))
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            base64 += c;
    return common::DecodeBase64(base64);
}

class Algorithm
{
public:
    explicit Algorithm(LPCWSTR name)
    {
        if (!ok(BCryptOpenAlgorithmProvider(&m_handle, name, nullptr, 0)))
            m_handle = nullptr;
    }
    ~Algorithm()
    {
        if (m_handle)
            BCryptCloseAlgorithmProvider(m_handle, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

struct KeyHandle
{
    explicit KeyHandle(BCRYPT_KEY_HANDLE h = nullptr)
        : handle(h)
    {
    }
    ~KeyHandle()
    {
        if (handle)
            BCryptDestroyKey(handle);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    BCRYPT_KEY_HANDLE handle;
};

std::optional<std::array<std::uint8_t, 32>> sha256(ByteView message)
{
    Algorithm algorithm(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!algorithm.get() || !ok(BCryptCreateHash(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0)))
        return std::nullopt;
    std::array<std::uint8_t, 32> digest {};
    const bool done = ok(BCryptHashData(hash, const_cast<PUCHAR>(message.data()), static_cast<ULONG>(message.size()), 0))
        && ok(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    BCryptDestroyHash(hash);
    if (!done)
        return std::nullopt;
    return digest;
}

// A key blob: BCRYPT_ECCKEY_BLOB, then X, Y and, for a private key, d.
Bytes keyBlob(const KeyNumbers& numbers, bool withPrivate)
{
    BCRYPT_ECCKEY_BLOB header;
    header.dwMagic = withPrivate ? BCRYPT_ECDSA_PRIVATE_P256_MAGIC : BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = kCoordinate;
    Bytes blob(sizeof header);
    std::memcpy(blob.data(), &header, sizeof header);
    blob.insert(blob.end(), numbers.xy.begin(), numbers.xy.end());
    if (withPrivate)
        blob.insert(blob.end(), numbers.d.begin(), numbers.d.end());
    return blob;
}

std::optional<BCRYPT_KEY_HANDLE> importKey(const Bytes& blob, bool withPrivate)
{
    Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!algorithm.get()
        || !ok(BCryptImportKeyPair(algorithm.get(), nullptr, withPrivate ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB,
            &key, const_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0)))
        return std::nullopt;
    return key;
}

class CngSigningKey final : public SigningKey
{
public:
    CngSigningKey(BCRYPT_KEY_HANDLE key, const KeyNumbers& numbers)
        : m_key(key)
        , m_public(spkiOf(numbers))
        , m_pem(pemOf(pkcs8Of(numbers)))
    {
    }

    common::Result<Bytes> sign(ByteView message) const override
    {
        const auto digest = sha256(message);
        std::array<std::uint8_t, 2 * kCoordinate> raw {};
        ULONG length = 0;
        if (!digest
            || !ok(BCryptSignHash(m_key.handle, nullptr, const_cast<PUCHAR>(digest->data()),
                static_cast<ULONG>(digest->size()), raw.data(), static_cast<ULONG>(raw.size()), &length, 0))
            || length != raw.size())
            return MakeError(ErrorCode::IoError, "cannot sign with CNG");
        Bytes content;
        appendElement(content, kInteger, integerContent(ByteView(raw).first(kCoordinate)));
        appendElement(content, kInteger, integerContent(ByteView(raw).last(kCoordinate)));
        Bytes der;
        appendElement(der, kSequence, content);
        return der;
    }

    const Bytes& publicKey() const override { return m_public; }
    std::string privateKeyPem() const override { return m_pem; }

private:
    KeyHandle m_key;
    Bytes m_public;
    std::string m_pem;
};

class CngVerifier final : public SignatureVerifier
{
public:
    explicit CngVerifier(BCRYPT_KEY_HANDLE key)
        : m_key(key)
    {
    }

    bool verify(ByteView message, ByteView signature) const override
    {
        if (signature.empty() || signature.size() > kMaxSignatureBytes)
            return false;
        auto body = onlySequence(signature);
        if (!body)
            return false;
        auto r = takeTagged(*body, kInteger);
        auto s = takeTagged(*body, kInteger);
        if (!r || !s || !body->empty())
            return false;
        const auto rValue = readScalar(*r);
        const auto sValue = readScalar(*s);
        const auto digest = sha256(message);
        if (!rValue || !sValue || !digest)
            return false;
        std::array<std::uint8_t, 2 * kCoordinate> raw {};
        std::copy(rValue->begin(), rValue->end(), raw.begin());
        std::copy(sValue->begin(), sValue->end(), raw.begin() + kCoordinate);
        return ok(BCryptVerifySignature(m_key.handle, nullptr, const_cast<PUCHAR>(digest->data()),
            static_cast<ULONG>(digest->size()), raw.data(), static_cast<ULONG>(raw.size()), 0));
    }

private:
    KeyHandle m_key;
};

common::Result<std::unique_ptr<SigningKey>> signingKeyOf(const KeyNumbers& numbers)
{
    const auto key = importKey(keyBlob(numbers, true), true);
    if (!key)
        return MakeError(ErrorCode::InvalidArgument, "not a valid P-256 key (CNG refused it)");
    return std::unique_ptr<SigningKey>(new CngSigningKey(*key, numbers));
}

} // namespace

common::Result<std::unique_ptr<SigningKey>> GenerateSigningKey()
{
    Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!algorithm.get() || !ok(BCryptGenerateKeyPair(algorithm.get(), &key, 256, 0)))
        return MakeError(ErrorCode::IoError, "cannot make a P-256 key with CNG");
    KeyHandle owned(key);
    if (!ok(BCryptFinalizeKeyPair(key, 0)))
        return MakeError(ErrorCode::IoError, "cannot make a P-256 key with CNG");
    Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinate);
    ULONG length = 0;
    if (!ok(BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()), &length, 0))
        || length != blob.size())
        return MakeError(ErrorCode::IoError, "cannot export the new key from CNG");
    KeyNumbers numbers;
    const std::uint8_t* p = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
    std::copy(p, p + 2 * kCoordinate, numbers.xy.begin());
    std::copy(p + 2 * kCoordinate, p + 3 * kCoordinate, numbers.d.begin());
    return signingKeyOf(numbers);
}

common::Result<std::unique_ptr<SigningKey>> LoadSigningKey(ByteView file)
{
    if (file.empty() || file.size() > 64 * 1024)
        return MakeError(ErrorCode::InvalidArgument, "not a private key");
    const std::string_view text = common::AsText(file);
    std::optional<KeyNumbers> numbers;
    if (auto der = pemBlock(text, "PRIVATE KEY"))
        numbers = readPkcs8(*der);
    else if (auto sec1 = pemBlock(text, "EC PRIVATE KEY"))
        numbers = readEcPrivateKey(*sec1, false);
    else
        numbers = readPkcs8(file);
    if (!numbers)
        return MakeError(ErrorCode::InvalidArgument,
            "not a P-256 private key in PKCS#8 (PEM or DER) with its public point");
    return signingKeyOf(*numbers);
}

common::Result<std::unique_ptr<SignatureVerifier>> LoadPublicKey(ByteView spki)
{
    const auto refused = MakeError(ErrorCode::InvalidArgument, "not a P-256 public key (SubjectPublicKeyInfo DER)");
    auto body = onlySequence(spki);
    if (!body)
        return refused;
    auto algorithm = takeTagged(*body, kSequence);
    auto bits = takeTagged(*body, kBitString);
    auto xy = bits ? readPoint(*bits) : std::nullopt;
    if (!algorithm || !isP256Algorithm(*algorithm) || !xy || !body->empty())
        return refused;
    KeyNumbers numbers;
    std::copy(xy->begin(), xy->end(), numbers.xy.begin());
    const auto key = importKey(keyBlob(numbers, false), false);
    if (!key)
        return refused;
    return std::unique_ptr<SignatureVerifier>(new CngVerifier(*key));
}

common::Status FillRandom(std::span<std::uint8_t> bytes)
{
    if (!ok(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return MakeError(ErrorCode::IoError, "BCryptGenRandom failed");
    return common::Ok {};
}

} // namespace platform
