// Grading and verdicts on what a fetch brought back; no network here.
#include "verify/Verifier.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

#include "common/Base64.h"
#include "common/Ipv4.h"
#include "support/TestJudgeKey.h"

namespace verify {
namespace {

using platform::FetchError;

TEST(GradeAnonymity, FindsOurAddressAndTheProxysHeaders)
{
    struct
    {
        const char* name;
        JudgeAnswer answer;
        Anonymity expected;
    } const cases[] = {
        { "nothing added", { "127.0.0.2", { { "User-Agent", "Norvane" }, { "Accept", "*/*" } } }, Anonymity::Elite },
        { "our address forwarded", { "127.0.0.2", { { "X-Forwarded-For", "127.0.0.1" } } }, Anonymity::Transparent },
        { "ours in a list", { "127.0.0.2", { { "Forwarded", "for=10.1.1.1, for=127.0.0.1;proto=http" } } },
            Anonymity::Transparent },
        { "ours under a header of no proxy", { "127.0.0.2", { { "X-Anything", "[127.0.0.1]:5000" } } },
            Anonymity::Transparent },
        { "exit is ourselves", { "127.0.0.1", {} }, Anonymity::Transparent },
        { "via", { "127.0.0.2", { { "Via", "1.1 squid" } } }, Anonymity::Anonymous },
        { "another address forwarded", { "127.0.0.2", { { "x-forwarded-for", "10.9.9.9" } } }, Anonymity::Anonymous },
        // A longer address that holds ours as a piece of it is somebody else's.
        { "ours as a prefix", { "127.0.0.2", { { "X-Note", "127.0.0.12" } } }, Anonymity::Elite },
        { "ours as a suffix", { "127.0.0.2", { { "X-Note", "2127.0.0.1" } } }, Anonymity::Elite },
        { "ours inside a longer dotted one", { "127.0.0.2", { { "X-Note", "127.0.0.1.5" } } }, Anonymity::Elite },
        { "ours before a full stop", { "127.0.0.2", { { "X-Note", "seen 127.0.0.1." } } }, Anonymity::Transparent },
        // Past a longer address that starts like ours, ours comes again in the same value.
        { "ours after a longer one", { "127.0.0.2", { { "X-Forwarded-For", "127.0.0.12, 127.0.0.1" } } },
            Anonymity::Transparent },
        { "a longer one twice", { "127.0.0.2", { { "X-Note", "127.0.0.12 127.0.0.13" } } }, Anonymity::Elite },
        { "ours twice in one header", { "127.0.0.2", { { "X-Forwarded-For", "127.0.0.1, 127.0.0.1" } } },
            Anonymity::Transparent },
        // Headers the judge left out may hold a proxy header: no grade, unless what it echoed decides.
        { "clean but some left out", { "127.0.0.2", { { "Accept", "*/*" } }, 1 }, Anonymity::Unknown },
        { "a proxy header and some left out", { "127.0.0.2", { { "Via", "1.1 x" } }, 5 }, Anonymity::Anonymous },
        { "ours and some left out", { "127.0.0.2", { { "X-Note", "127.0.0.1" } }, 5 }, Anonymity::Transparent },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnonymityName(GradeAnonymity(c.answer, "127.0.0.1")), AnonymityName(c.expected));
    }
    // Without our own address nothing can be called transparent.
    EXPECT_EQ(GradeAnonymity({ "127.0.0.1", { { "X-Forwarded-For", "127.0.0.1" } } }, ""), Anonymity::Anonymous);
}

platform::ProxyFetchResult fetched(FetchError error, long status = 0, std::string body = {}, bool truncated = false)
{
    platform::ProxyFetchResult result;
    result.error = error;
    result.httpStatus = status;
    result.body = std::move(body);
    result.truncated = truncated;
    result.connectMs = 3;
    result.firstByteMs = 12;
    return result;
}

// A fetch that ended at the proxy's answer to CONNECT.
platform::ProxyFetchResult answered(FetchError error, int proxyReply)
{
    auto result = fetched(error);
    result.proxyReply = proxyReply;
    return result;
}

constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";

TEST(ClassifyFetch, PassesOnlyAJudgesAnswer)
{
    const std::string judge = FormatJudgeAnswer({ "127.0.0.9", { { "Via", "1.1 x" } }, std::string(kNonce) });
    struct
    {
        const char* name;
        platform::ProxyFetchResult result;
        VerifyFailure failure;
    } const cases[] = {
        { "judge's answer", fetched(FetchError::None, 200, judge), VerifyFailure::None },
        { "judge's answer cut at the cap", fetched(FetchError::None, 200, judge, true), VerifyFailure::NotAProxy },
        { "judge's answer with another status", fetched(FetchError::None, 404, judge), VerifyFailure::NotAProxy },
        { "a page of its own", fetched(FetchError::None, 200, "<html>hello</html>"), VerifyFailure::NotAProxy },
        { "empty 200", fetched(FetchError::None, 200), VerifyFailure::NotAProxy },
        { "signature only", fetched(FetchError::None, 200, "norvane-judge 1\n"), VerifyFailure::NotAProxy },
        { "redirect", fetched(FetchError::None, 302), VerifyFailure::NotAProxy },
        { "proxy's 403", fetched(FetchError::None, 403), VerifyFailure::Refused },
        { "proxy's 502", fetched(FetchError::None, 502, judge), VerifyFailure::CannotReachJudge },
        { "proxy's 504", fetched(FetchError::None, 504), VerifyFailure::CannotReachJudge },
        { "proxy cannot reach the host", fetched(FetchError::HostUnreachable), VerifyFailure::CannotReachJudge },
        { "proxy's 407", fetched(FetchError::None, 407), VerifyFailure::NeedsPassword },
        { "password", fetched(FetchError::ProxyAuth, 407), VerifyFailure::NeedsPassword },
        { "refused", fetched(FetchError::ProxyRefused), VerifyFailure::Refused },
        { "no connection", fetched(FetchError::ConnectFailed), VerifyFailure::NoAnswer },
        { "port refused", fetched(FetchError::ConnectionRefused), VerifyFailure::ConnectionRefused },
        { "no socket of ours", fetched(FetchError::NoSocket), VerifyFailure::NoSocket },
        { "CONNECT answered 405", answered(FetchError::BadReply, 405), VerifyFailure::DoesNotTunnel },
        { "CONNECT answered 501", answered(FetchError::ProxyRefused, 501), VerifyFailure::DoesNotTunnel },
        { "closed without a word", fetched(FetchError::Other), VerifyFailure::NoAnswer },
        { "garbage", fetched(FetchError::BadReply), VerifyFailure::NotAProxy },
        { "timed out", fetched(FetchError::TimedOut), VerifyFailure::TimedOut },
        { "cancelled", fetched(FetchError::Cancelled), VerifyFailure::Cancelled },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VerifyResult r = ClassifyFetch(c.result, "127.0.0.1", { kNonce });
        EXPECT_EQ(FailureName(r.failure), FailureName(c.failure));
        EXPECT_FALSE(r.signedAnswer);
        EXPECT_EQ(r.verified, c.failure == VerifyFailure::None);
        EXPECT_EQ(r.verifyMs, 12);
        if (r.verified) {
            EXPECT_EQ(common::FormatDotted(r.exitIp), "127.0.0.9");
            EXPECT_EQ(r.anonymity, Anonymity::Anonymous);
        } else {
            EXPECT_EQ(r.exitIp, 0xFFFFFFFFu);
        }
    }
    auto noByte = fetched(FetchError::TimedOut);
    noByte.firstByteMs = -1;
    EXPECT_EQ(ClassifyFetch(noByte, "127.0.0.1", { kNonce }).verifyMs, 0);
}

// What a host that fakes the judge can send, against a check that knows the judge's key and one
// that does not.
TEST(ClassifyFetch, TakesOnlyAnAnswerMadeForThisCheck)
{
    auto signer = platform::LoadSigningKey(common::AsBytes(testing_support::kTestKeyPem));
    ASSERT_TRUE(signer);
    auto key = platform::LoadPublicKey(*common::DecodeBase64(testing_support::kTestPublicKey));
    auto otherSigner = platform::GenerateSigningKey();
    ASSERT_TRUE(key && otherSigner);
    const auto signedBy = [](std::string body, const platform::SigningKey& by) {
        EXPECT_TRUE(SignJudgeAnswer(body, by));
        return body;
    };
    const std::string ours = FormatJudgeAnswer({ "127.0.0.9", {}, std::string(kNonce) });
    const std::string good = signedBy(ours, **signer);
    std::string peerRewritten = good;
    peerRewritten.replace(peerRewritten.find("127.0.0.9"), 9, "127.0.0.8");
    const std::string replayed = signedBy(FormatJudgeAnswer({ "127.0.0.9", {}, std::string(32, 'a') }), **signer);
    const std::string sigLine = good.substr(ours.size());
    struct
    {
        const char* name;
        std::string body;
        VerifyFailure withKey;
        VerifyFailure withoutKey;
    } const cases[] = {
        { "signed, our nonce", good, VerifyFailure::None, VerifyFailure::None },
        { "canned: no nonce", FormatJudgeAnswer({ "203.0.113.7" }), VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "replayed: signed, another nonce", replayed, VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "nonce echoed, no signature", ours, VerifyFailure::AnswerAltered, VerifyFailure::None },
        { "peer rewritten", peerRewritten, VerifyFailure::AnswerAltered, VerifyFailure::None },
        { "signed by another key", signedBy(ours, **otherSigner), VerifyFailure::AnswerAltered, VerifyFailure::None },
        { "signature doubled", good + sigLine, VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "signature not base64", ours + "sig ###\n", VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "signature too long", ours + "sig " + common::EncodeBase64(common::Bytes(80, 1)) + "\n",
            VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "line after the signature", good + "header Via: x\n", VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "nonce doubled", "norvane-judge 1\nnonce " + std::string(kNonce) + "\n" + ours.substr(16),
            VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "nonce in capitals", "norvane-judge 1\nnonce 00112233445566778899AABBCCDDEEFF\npeer 127.0.0.9\n",
            VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
        { "nonce too long", "norvane-judge 1\nnonce " + std::string(kNonce) + "0\npeer 127.0.0.9\n",
            VerifyFailure::NotAProxy, VerifyFailure::NotAProxy },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VerifyResult with = ClassifyFetch(fetched(FetchError::None, 200, c.body), "127.0.0.1", { kNonce, key->get() });
        EXPECT_EQ(FailureName(with.failure), FailureName(c.withKey));
        EXPECT_EQ(with.signedAnswer, with.verified);
        const VerifyResult without = ClassifyFetch(fetched(FetchError::None, 200, c.body), "127.0.0.1", { kNonce });
        EXPECT_EQ(FailureName(without.failure), FailureName(c.withoutKey));
        EXPECT_FALSE(without.signedAnswer);
    }
    // A check that sent no nonce takes nothing.
    EXPECT_EQ(ClassifyFetch(fetched(FetchError::None, 200, good), "127.0.0.1", { "" }).failure, VerifyFailure::NotAProxy);
}

TEST(JudgeUrlWithNonce, AddsTheQuery)
{
    EXPECT_EQ(JudgeUrlWithNonce("http://127.0.0.1:8086/norvane/judge", kNonce),
        "http://127.0.0.1:8086/norvane/judge?n=" + std::string(kNonce));
    EXPECT_EQ(JudgeUrlWithNonce("http://h/j?x=1#top", "ab"), "http://h/j?x=1&n=ab");
    const auto a = MakeNonce();
    const auto b = MakeNonce();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(IsNonce(*a));
    EXPECT_NE(*a, *b);
}

TEST(VerifyOptions, FetchTheJudgesLongestAnswerWhole)
{
    JudgeAnswer longest { "255.255.255.255", {} };
    for (std::size_t i = 0; i < kMaxJudgeHeaders; ++i)
        longest.headers.push_back({ "X-Forwarded-For-" + std::to_string(i), std::string(kMaxJudgeLine, '1') });
    const std::string body = FormatJudgeAnswer(longest);
    ASSERT_TRUE(ParseJudgeAnswer(body));
    EXPECT_LE(body.size(), VerifyOptions {}.fetch.maxBodyBytes);
    EXPECT_EQ(VerifyOptions {}.fetch.totalTimeout, platform::ProxyFetchOptions {}.totalTimeout);
}

TEST(VerifyNames, NameEveryVerdictOnceForJsonAndScripts)
{
    // The names JSON and the pool store carry: one each, distinct, none for a pass.
    std::set<std::string_view> names;
    for (int f = 0; f <= static_cast<int>(kLastVerifyFailure); ++f) {
        const auto failure = static_cast<VerifyFailure>(f);
        SCOPED_TRACE(f);
        EXPECT_EQ(FailureName(failure).empty(), failure == VerifyFailure::None);
        EXPECT_TRUE(names.insert(FailureName(failure)).second);
    }
    EXPECT_EQ(FailureName(VerifyFailure::NotAProxy), "not a proxy");
    EXPECT_EQ(FailureName(VerifyFailure::AnswerAltered), "answer altered on the way");
    names.clear();
    for (int a = 0; a <= static_cast<int>(kLastAnonymity); ++a) {
        SCOPED_TRACE(a);
        EXPECT_TRUE(names.insert(AnonymityName(static_cast<Anonymity>(a))).second);
    }
    EXPECT_EQ(AnonymityName(Anonymity::Elite), "elite");
}

} // namespace
} // namespace verify
