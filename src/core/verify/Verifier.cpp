#include "verify/Verifier.h"

#include <algorithm>
#include <array>

#include "common/Base64.h"
#include "common/Ipv4.h"
#include "proxy/ProxyAddress.h"

namespace verify {

namespace {

using platform::FetchError;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True when address stands in text as an address of its own, not as a piece of a longer one
// ("10.0.0.1" is not in "10.0.0.12" nor in "110.0.0.1").
bool containsAddress(std::string_view text, std::string_view address)
{
    for (std::size_t at = text.find(address); at != std::string_view::npos; at = text.find(address, at + 1)) {
        const std::size_t end = at + address.size();
        const bool digitBefore
            = at > 0 && (isDigit(text[at - 1]) || (text[at - 1] == '.' && at > 1 && isDigit(text[at - 2])));
        const bool digitAfter = end < text.size()
            && (isDigit(text[end]) || (text[end] == '.' && end + 1 < text.size() && isDigit(text[end + 1])));
        if (!digitBefore && !digitAfter)
            return true;
    }
    return false;
}

bool isHttpUrl(std::string_view url)
{
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size())
        return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
        if (c != kScheme[i])
            return false;
    }
    return true;
}

VerifyFailure failureOf(const platform::ProxyFetchResult& result)
{
    switch (result.error) {
    case FetchError::None:
        break;
    case FetchError::ConnectFailed:
    case FetchError::Other:
        return VerifyFailure::NoAnswer;
    case FetchError::ConnectionRefused:
        return VerifyFailure::ConnectionRefused;
    case FetchError::NoSocket:
        return VerifyFailure::NoSocket;
    case FetchError::ProxyRefused:
        // Statuses only an HTTP proxy's answer to CONNECT carries: it does not know the method.
        if (result.proxyReply == 405 || result.proxyReply == 501)
            return VerifyFailure::DoesNotTunnel;
        return VerifyFailure::Refused;
    case FetchError::ProxyAuth:
        return VerifyFailure::NeedsPassword;
    case FetchError::WrongPassword:
        return VerifyFailure::WrongPassword;
    case FetchError::HostUnreachable:
        return VerifyFailure::HostUnreachable;
    case FetchError::BadReply:
        if (result.proxyReply == 405 || result.proxyReply == 501)
            return VerifyFailure::DoesNotTunnel;
        return VerifyFailure::NotAProxy;
    case FetchError::TimedOut:
        return VerifyFailure::TimedOut;
    case FetchError::Cancelled:
        return VerifyFailure::Cancelled;
    }
    switch (result.httpStatus) {
    case 200:
        return VerifyFailure::None;
    case 407:
        return VerifyFailure::NeedsPassword;
    // What a proxy answers when it will not forward a request...
    case 403:
        return VerifyFailure::Refused;
    // ... and when it cannot get to the host (bad gateway, unavailable, gateway timeout).
    case 502:
    case 503:
    case 504:
        return VerifyFailure::HostUnreachable;
    default:
        // A web server's 404, a redirect, a 400 for the absolute URI it does not understand.
        return VerifyFailure::NotAProxy;
    }
}

} // namespace

std::string_view FailureName(VerifyFailure failure)
{
    switch (failure) {
    case VerifyFailure::None:
        return "";
    case VerifyFailure::NoAnswer:
        return "no answer";
    case VerifyFailure::Refused:
        return "refused by the proxy";
    case VerifyFailure::NeedsPassword:
        return "proxy wants a password";
    case VerifyFailure::WrongPassword:
        return "wrong password";
    case VerifyFailure::HostUnreachable:
        return "host unreachable";
    case VerifyFailure::NotAProxy:
        return "not a proxy";
    case VerifyFailure::TimedOut:
        return "timed out";
    case VerifyFailure::Cancelled:
        return "cancelled";
    case VerifyFailure::AnswerAltered:
        return "answer altered on the way";
    case VerifyFailure::TargetStatus:
        return "target answered";
    case VerifyFailure::TextNotFound:
        return "text not found";
    case VerifyFailure::CannotReachJudge:
        return "proxy cannot reach the judge";
    case VerifyFailure::DoesNotTunnel:
        return "does not tunnel";
    case VerifyFailure::ConnectionRefused:
        return "connection refused";
    case VerifyFailure::NoSocket:
        return "no socket";
    }
    return "";
}

std::string FailureWords(const VerifyResult& result)
{
    std::string words(FailureName(result.failure));
    if (result.failure == VerifyFailure::TargetStatus)
        words += ' ' + std::to_string(result.targetStatus);
    return words;
}

std::string_view AnonymityName(Anonymity anonymity)
{
    switch (anonymity) {
    case Anonymity::Transparent:
        return "transparent";
    case Anonymity::Anonymous:
        return "anonymous";
    case Anonymity::Elite:
        return "elite";
    case Anonymity::Unknown:
        return "unknown";
    }
    return "";
}

Anonymity GradeAnonymity(const JudgeAnswer& answer, std::string_view ownAddress)
{
    if (!ownAddress.empty()) {
        if (containsAddress(answer.peer, ownAddress))
            return Anonymity::Transparent;
        for (const auto& header : answer.headers)
            if (containsAddress(header.value, ownAddress))
                return Anonymity::Transparent;
    }
    const bool proxyHeader = std::any_of(answer.headers.begin(), answer.headers.end(),
        [](const JudgeHeader& header) { return IsProxyHeader(header.name); });
    if (proxyHeader)
        return Anonymity::Anonymous;
    // A proxy header past what the judge echoes would go unseen: no grade rather than elite.
    return answer.omitted > 0 ? Anonymity::Unknown : Anonymity::Elite;
}

namespace {

// Why answer does not prove what proof asks, or None.
VerifyFailure proofFailure(const JudgeAnswer& answer, std::string_view body, const AnswerProof& proof)
{
    // A page made up or replayed cannot know the nonce of this check.
    if (proof.nonce.empty() || answer.nonce != proof.nonce)
        return VerifyFailure::NotAProxy;
    if (proof.key == nullptr)
        return VerifyFailure::None;
    if (answer.signature.empty()
        || !proof.key->verify(common::AsBytes(body.substr(0, answer.signedLength)), answer.signature))
        return VerifyFailure::AnswerAltered;
    return VerifyFailure::None;
}

} // namespace

common::Result<std::string> MakeNonce()
{
    std::array<std::uint8_t, kNonceBytes> bytes {};
    if (auto st = platform::FillRandom(bytes); !st)
        return st.error();
    return common::EncodeHex(bytes);
}

std::string JudgeUrlWithNonce(std::string_view url, std::string_view nonce)
{
    std::string withNonce(url.substr(0, url.find('#')));
    withNonce += withNonce.find('?') == std::string::npos ? '?' : '&';
    return withNonce.append("n=").append(nonce);
}

VerifyResult ClassifyFetch(
    const platform::ProxyFetchResult& result, std::string_view ownAddress, const AnswerProof& proof)
{
    VerifyResult verdict;
    verdict.verifyMs = std::max(result.firstByteMs, 0);
    verdict.connectMs = result.tcpMs;
    verdict.proxyReply = result.proxyReply >= 0 ? result.proxyReply : result.httpStatus;
    verdict.failure = failureOf(result);
    // The host this fetch asked for is the judge.
    if (verdict.failure == VerifyFailure::HostUnreachable)
        verdict.failure = VerifyFailure::CannotReachJudge;
    if (verdict.failure != VerifyFailure::None)
        return verdict;
    // A judge's answer is small; one cut at the cap came from somewhere else.
    const std::optional<JudgeAnswer> answer = result.truncated ? std::nullopt : ParseJudgeAnswer(result.body);
    if (!answer) {
        verdict.failure = VerifyFailure::NotAProxy;
        return verdict;
    }
    verdict.failure = proofFailure(*answer, result.body, proof);
    if (verdict.failure != VerifyFailure::None)
        return verdict;
    verdict.verified = true;
    verdict.signedAnswer = proof.key != nullptr;
    verdict.anonymity = GradeAnonymity(*answer, ownAddress);
    verdict.exitIp = common::ParseDotted(answer->peer).value_or(0xFFFFFFFF);
    return verdict;
}

JudgeQuestion AskJudge(platform::ProxyFetcher& fetcher, const VerifyOptions& options, std::stop_token cancel)
{
    JudgeQuestion asked;
    asked.failure.judgeUrl = options.judgeUrl;
    const auto fail = [&](JudgeTrouble trouble, std::string detail = {}) {
        asked.failure.trouble = trouble;
        asked.failure.detail = std::move(detail);
        return asked;
    };
    if (!isHttpUrl(options.judgeUrl))
        return fail(JudgeTrouble::NoJudgeUrl, "the judge's address is not an http URL: " + options.judgeUrl);
    // Results of other transfers would come back here and be lost to their owner.
    if (fetcher.active() != 0)
        return fail(JudgeTrouble::Busy);
    const auto nonce = MakeNonce();
    if (!nonce)
        return fail(JudgeTrouble::NoNonce, nonce.error().message);
    platform::ProxyFetchRequest request;
    request.url = JudgeUrlWithNonce(options.judgeUrl, *nonce);
    request.scheme = platform::ProxyScheme::Direct;
    fetcher.start(request, options.fetch);

    std::vector<platform::ProxyFetchResult> results;
    while (results.empty()) {
        if (cancel.stop_requested()) {
            fetcher.cancelAll();
            fetcher.poll(std::chrono::milliseconds(0));
            return fail(JudgeTrouble::Cancelled);
        }
        // Short slices: nothing can wake the fetcher when the stop comes from another thread.
        results = fetcher.poll(std::chrono::milliseconds(50));
    }
    const platform::ProxyFetchResult& result = results.front();
    switch (result.error) {
    case FetchError::None:
        break;
    case FetchError::TimedOut:
        asked.failure.limitMs
            = (result.connectMs < 0 ? options.fetch.connectTimeout : options.fetch.totalTimeout).count();
        return fail(JudgeTrouble::TooSlow);
    case FetchError::BadReply:
    case FetchError::ProxyAuth:
    case FetchError::WrongPassword:
    case FetchError::ProxyRefused:
        return fail(JudgeTrouble::NotAJudge, result.detail);
    case FetchError::Cancelled:
        return fail(JudgeTrouble::Cancelled);
    case FetchError::HostUnreachable:
    case FetchError::ConnectFailed:
    case FetchError::ConnectionRefused:
    case FetchError::Other:
        return fail(JudgeTrouble::NoAnswer, result.detail);
    case FetchError::NoSocket:
        return fail(JudgeTrouble::NoSocket, result.detail);
    }
    if (result.httpStatus != 200)
        return fail(JudgeTrouble::NotAJudge, "it answers HTTP " + std::to_string(result.httpStatus));
    const std::optional<JudgeAnswer> answer = result.truncated ? std::nullopt : ParseJudgeAnswer(result.body);
    if (!answer)
        return fail(JudgeTrouble::NotAJudge, "its answer is not in the judge's form");
    switch (proofFailure(*answer, result.body, { *nonce, options.judgeKey.get() })) {
    case VerifyFailure::None:
        break;
    case VerifyFailure::AnswerAltered:
        return fail(JudgeTrouble::BadSignature);
    default:
        return fail(JudgeTrouble::NotAJudge, "its answer does not repeat our nonce");
    }
    asked.ownAddress = answer->peer;
    return asked;
}

Verifier::Verifier(platform::ProxyFetcher& fetcher, VerifyOptions options, std::string ownAddress)
    : m_fetcher(fetcher)
    , m_options(std::move(options))
    , m_ownAddress(std::move(ownAddress))
{
}

void Verifier::start(std::uint64_t tag, platform::ProxyScheme scheme, std::uint32_t ip, std::uint16_t port)
{
    platform::ProxyFetchRequest request;
    request.scheme = scheme;
    request.proxyIp = ip;
    request.proxyPort = port;
    start(tag, request);
}

void Verifier::start(std::uint64_t tag, const platform::ProxyFetchRequest& proxy)
{
    platform::ProxyFetchRequest request = proxy;
    request.tag = tag;
    request.url = m_options.judgeUrl;
    // Every question to the judge carries a nonce of its own; a target alone or a connect needs none.
    if (!m_options.connectOnly && !(m_options.target && m_options.target->noJudge)) {
        auto nonce = MakeNonce();
        if (!nonce) {
            m_unstarted.push_back(tag);
            return;
        }
        request.url = JudgeUrlWithNonce(m_options.judgeUrl, *nonce);
        m_nonces[tag] = std::move(*nonce);
    }
    request.tunnel = m_options.tunnel && proxy.scheme == platform::ProxyScheme::Http;
    request.connectOnly = m_options.connectOnly;
    if (m_options.target && !m_options.connectOnly) {
        Pending& pending = m_pending[tag];
        pending = Pending { request, false, {} };
        if (m_options.target->noJudge)
            return startTarget(tag, pending);
    }
    m_fetcher.start(request, m_options.fetch);
    proxy::WipeSecret(request.password);
}

void Verifier::startTarget(std::uint64_t tag, Pending& pending)
{
    pending.atTarget = true;
    platform::ProxyFetchRequest request = pending.proxy;
    request.tag = tag;
    request.url = m_options.target->url;
    platform::ProxyFetchOptions options = m_options.fetch;
    options.maxBodyBytes = kMaxTargetBody;
    m_fetcher.start(request, options);
}

VerifyResult Verifier::classifyTarget(const platform::ProxyFetchResult& result, const Pending& pending) const
{
    VerifyResult verdict = pending.judged;
    verdict.connectMs = result.tcpMs;
    verdict.proxyReply = result.proxyReply >= 0 ? result.proxyReply : result.httpStatus;
    verdict.targetMs = result.firstByteMs;
    verdict.verified = false;
    verdict.failure = failureOf(result);
    if (result.error != FetchError::None)
        return verdict;
    verdict.targetStatus = static_cast<int>(result.httpStatus);
    const TargetCheck& target = *m_options.target;
    if (verdict.targetStatus < target.statusMin || verdict.targetStatus > target.statusMax)
        verdict.failure = VerifyFailure::TargetStatus;
    else if (!target.expect.empty() && result.body.find(target.expect) == std::string::npos)
        verdict.failure = VerifyFailure::TextNotFound;
    else
        verdict.failure = VerifyFailure::None;
    verdict.verified = verdict.failure == VerifyFailure::None;
    if (target.noJudge)
        verdict.verifyMs = std::max(result.firstByteMs, 0);
    return verdict;
}

std::vector<std::pair<std::uint64_t, VerifyResult>> Verifier::poll(std::chrono::milliseconds maxWait)
{
    std::vector<std::pair<std::uint64_t, VerifyResult>> verdicts;
    for (const std::uint64_t tag : m_unstarted)
        verdicts.emplace_back(tag, VerifyResult {});
    const bool waited = m_unstarted.empty();
    m_unstarted.clear();
    for (const auto& result : m_fetcher.poll(waited ? maxWait : std::chrono::milliseconds(0))) {
        const auto pending = m_pending.find(result.tag);
        if (pending != m_pending.end() && pending->second.atTarget) {
            verdicts.emplace_back(result.tag, classifyTarget(result, pending->second));
            proxy::WipeSecret(pending->second.proxy.password);
            m_pending.erase(pending);
            continue;
        }
        const auto found = m_nonces.find(result.tag);
        const std::string nonce = found == m_nonces.end() ? std::string() : std::move(found->second);
        if (found != m_nonces.end())
            m_nonces.erase(found);
        VerifyResult judged = ClassifyFetch(result, m_ownAddress, { nonce, m_options.judgeKey.get() });
        if (pending == m_pending.end()) {
            verdicts.emplace_back(result.tag, judged);
            continue;
        }
        if (!judged.verified || result.error == FetchError::Cancelled) {
            verdicts.emplace_back(result.tag, judged);
            proxy::WipeSecret(pending->second.proxy.password);
            m_pending.erase(pending);
            continue;
        }
        pending->second.judged = judged;
        startTarget(result.tag, pending->second);
    }
    return verdicts;
}

void Verifier::cancelAll()
{
    m_fetcher.cancelAll();
}

std::size_t Verifier::active() const
{
    return m_fetcher.active() + m_unstarted.size();
}

} // namespace verify
