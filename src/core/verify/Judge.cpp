#include "verify/Judge.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/Base64.h"
#include "common/Ipv4.h"
#include "platform/ProxyFetcher.h"
#include "platform/Signature.h"

namespace verify {

// A longer answer would come to a checking client cut, and so not count.
static_assert(platform::ProxyFetchOptions {}.maxBodyBytes >= kMaxJudgeBody);

namespace {

constexpr std::string_view kPeerPrefix = "peer ";
constexpr std::string_view kNoncePrefix = "nonce ";
constexpr std::string_view kSigPrefix = "sig ";
// The base64 of a DER signature: at least 8 bytes (two one-byte INTEGERs), at most 72.
constexpr std::size_t kMinSignatureBytes = 8;
static_assert(kSigPrefix.size() + (platform::kMaxSignatureBytes + 2) / 3 * 4 + 1 <= kSignatureLineRoom);
constexpr std::string_view kHeaderPrefix = "header ";
constexpr std::string_view kNameEnd = ": ";
constexpr std::string_view kOmittedPrefix = "omitted ";
// Room the omitted line may need: its prefix, 20 digits and LF.
constexpr std::size_t kOmittedLineRoom = 32;

// A header name as HTTP allows it: visible ASCII without the colon that ends it.
bool isNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':';
}

// CR and LF would break the line, NUL the text a user sees; everything else is kept as received.
bool isValueChar(char c)
{
    return c != '\r' && c != '\n' && c != '\0';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return lower(x) == lower(y);
    });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::optional<JudgeHeader> parseHeaderLine(std::string_view line)
{
    if (!line.starts_with(kHeaderPrefix))
        return std::nullopt;
    line.remove_prefix(kHeaderPrefix.size());
    const std::size_t end = line.find(kNameEnd);
    if (end == 0 || end == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = line.substr(0, end);
    const std::string_view value = line.substr(end + kNameEnd.size());
    if (!std::all_of(name.begin(), name.end(), isNameChar) || !std::all_of(value.begin(), value.end(), isValueChar))
        return std::nullopt;
    return JudgeHeader { std::string(name), std::string(value) };
}

} // namespace

std::string FormatJudgeAnswer(const JudgeAnswer& answer)
{
    std::string body;
    body.append(kJudgeSignature).append("\n");
    if (IsNonce(answer.nonce))
        body.append(kNoncePrefix).append(answer.nonce).append("\n");
    body.append(kPeerPrefix).append(answer.peer.substr(0, kMaxJudgeLine - kPeerPrefix.size())).append("\n");
    std::size_t written = 0;
    for (const auto& header : answer.headers) {
        if (written == kMaxJudgeHeaders)
            break;
        std::string name = header.name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !isNameChar(c); }, '_');
        if (name.empty())
            continue;
        // The name is cut only when it alone would fill the line; the value gets what is left.
        const std::size_t fixed = kHeaderPrefix.size() + kNameEnd.size();
        name.resize(std::min(name.size(), kMaxJudgeLine - fixed));
        std::string value = header.value.substr(0, kMaxJudgeLine - fixed - name.size());
        std::replace_if(value.begin(), value.end(), [](char c) { return !isValueChar(c); }, ' ');
        if (body.size() + fixed + name.size() + value.size() + 1 + kOmittedLineRoom > kMaxSignedJudgeBody)
            break;
        body.append(kHeaderPrefix).append(name).append(kNameEnd).append(value).append("\n");
        ++written;
    }
    // A proxy header past what fits must not pass unseen: say that some were left out.
    const std::size_t omitted = answer.omitted + (answer.headers.size() - written);
    if (omitted > 0)
        body.append(kOmittedPrefix).append(std::to_string(omitted)).append("\n");
    return body;
}

common::Status SignJudgeAnswer(std::string& body, const platform::SigningKey& key)
{
    auto signature = key.sign(common::AsBytes(body));
    if (!signature)
        return signature.error();
    body.append(kSigPrefix).append(common::EncodeBase64(*signature)).append("\n");
    return common::Ok {};
}

bool IsNonce(std::string_view text)
{
    return text.size() == kNonceLength
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string NonceOfTarget(std::string_view target)
{
    target = target.substr(0, target.find('#'));
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos)
        return {};
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        if (item.starts_with("n=") && IsNonce(item.substr(2)))
            return std::string(item.substr(2));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

std::optional<JudgeAnswer> ParseJudgeAnswer(std::string_view body)
{
    if (body.size() > kMaxJudgeBody)
        return std::nullopt;
    const std::string_view whole = body;
    JudgeAnswer answer;
    bool signature = false;
    bool peer = false;
    bool omitted = false;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        // Every line ends in LF, so a body cut in a line is not an answer.
        if (end == std::string_view::npos || end > kMaxJudgeLine)
            return std::nullopt;
        const std::string_view line = body.substr(0, end);
        const std::size_t lineStart = whole.size() - body.size();
        body.remove_prefix(end + 1);
        if (!signature) {
            if (line != kJudgeSignature)
                return std::nullopt;
            signature = true;
        } else if (!peer && answer.nonce.empty() && line.starts_with(kNoncePrefix)) {
            const std::string_view nonce = line.substr(kNoncePrefix.size());
            if (!IsNonce(nonce))
                return std::nullopt;
            answer.nonce = std::string(nonce);
        } else if (peer && line.starts_with(kSigPrefix)) {
            // The last line, alone, over everything before it.
            if (!body.empty() || lineStart > kMaxSignedJudgeBody)
                return std::nullopt;
            auto decoded = common::DecodeBase64(line.substr(kSigPrefix.size()));
            if (!decoded || decoded->size() < kMinSignatureBytes || decoded->size() > platform::kMaxSignatureBytes)
                return std::nullopt;
            answer.signature = std::move(*decoded);
            answer.signedLength = lineStart;
            return answer;
        } else if (!peer) {
            if (!line.starts_with(kPeerPrefix))
                return std::nullopt;
            const std::string_view address = line.substr(kPeerPrefix.size());
            if (!common::ParseDotted(address))
                return std::nullopt;
            answer.peer = std::string(address);
            peer = true;
        } else if (omitted) {
            return std::nullopt;
        } else if (line.starts_with(kOmittedPrefix)) {
            const std::string_view digits = line.substr(kOmittedPrefix.size());
            const char* digitsEnd = digits.data() + digits.size();
            const auto [stop, ec] = std::from_chars(digits.data(), digitsEnd, answer.omitted);
            if (ec != std::errc() || stop != digitsEnd || digits.empty() || digits.front() == '0')
                return std::nullopt;
            omitted = true;
        } else {
            // The judge keeps room for an omitted line after its headers: one past it is not ours.
            if (answer.headers.size() == kMaxJudgeHeaders || lineStart + end + 1 + kOmittedLineRoom > kMaxSignedJudgeBody)
                return std::nullopt;
            auto header = parseHeaderLine(line);
            if (!header)
                return std::nullopt;
            answer.headers.push_back(std::move(*header));
        }
    }
    if (!peer || whole.size() > kMaxSignedJudgeBody)
        return std::nullopt;
    answer.signedLength = whole.size();
    return answer;
}

bool IsProxyHeader(std::string_view name)
{
    static constexpr std::array<std::string_view, 21> kNames = {
        "forwarded",
        "forwarded-for",
        "via",
        "client-ip",
        "true-client-ip",
        "x-client-ip",
        "x-cluster-client-ip",
        "x-real-ip",
        "x-originating-ip",
        "x-remote-ip",
        "x-remote-addr",
        "x-proxyuser-ip",
        "x-proxy-id",
        "x-via",
        "x-bluecoat-via",
        "proxy-connection",
        "x-proxy-connection",
        "proxy-authorization",
        "proxy-client-ip",
        "wl-proxy-client-ip",
        "cf-connecting-ip",
    };
    // X-Forwarded, X-Forwarded-For, -Host, -Proto, -Server, -Port and the rest of the family.
    if (equalsNoCase(name, "x-forwarded") || startsWithNoCase(name, "x-forwarded-"))
        return true;
    return std::any_of(kNames.begin(), kNames.end(), [&](std::string_view n) { return equalsNoCase(name, n); });
}

} // namespace verify
