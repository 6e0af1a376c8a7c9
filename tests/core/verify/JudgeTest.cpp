#include "verify/Judge.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Base64.h"
#include "platform/Signature.h"
#include "support/TestJudgeKey.h"

namespace verify {
namespace {

bool sameAnswer(const JudgeAnswer& a, const JudgeAnswer& b)
{
    if (a.peer != b.peer || a.headers.size() != b.headers.size())
        return false;
    for (std::size_t i = 0; i < a.headers.size(); ++i) {
        if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value)
            return false;
    }
    return true;
}

TEST(Judge, FormatsTheDocumentedBodyAndParsesItBack)
{
    const JudgeAnswer answer {"127.0.0.2",
        {{"User-Agent", "curl/8"}, {"X-Forwarded-For", "127.0.0.1, 127.0.0.3"}, {"Via", "1.1 proxy"},
            {"Empty", ""}, {"Gbk", "\xD6\xD0\xB9\xFA"}}};
    const std::string body = FormatJudgeAnswer(answer);
    EXPECT_EQ(body,
        "norvane-judge 1\n"
        "peer 127.0.0.2\n"
        "header User-Agent: curl/8\n"
        "header X-Forwarded-For: 127.0.0.1, 127.0.0.3\n"
        "header Via: 1.1 proxy\n"
        "header Empty: \n"
        "header Gbk: \xD6\xD0\xB9\xFA\n");
    const auto parsed = ParseJudgeAnswer(body);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(sameAnswer(*parsed, answer));

    const auto bare = ParseJudgeAnswer("norvane-judge 1\npeer 10.0.0.1\n");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->peer, "10.0.0.1");
    EXPECT_TRUE(bare->headers.empty());
}

TEST(Judge, FormatKeepsEveryLineWithinBoundsAndParseable)
{
    using namespace std::string_literals;
    JudgeAnswer answer {"127.0.0.1", {}};
    answer.headers.push_back({"Long", std::string(5000, 'v')});
    answer.headers.push_back({std::string(2000, 'N'), "lost"});
    answer.headers.push_back({"Bad Name:", "a\r\nInjected: yes\0b"s});
    answer.headers.push_back({"", "no name"});
    for (int i = 0; i < 100; ++i)
        answer.headers.push_back({"H" + std::to_string(i), "x"});
    const std::string body = FormatJudgeAnswer(answer);
    const auto parsed = ParseJudgeAnswer(body);
    ASSERT_TRUE(parsed) << body.substr(0, 200);
    ASSERT_EQ(parsed->headers.size(), kMaxJudgeHeaders);
    EXPECT_EQ(parsed->headers[0].name, "Long");
    EXPECT_EQ(("header Long: " + parsed->headers[0].value).size(), kMaxJudgeLine);
    EXPECT_EQ(parsed->headers[1].name, std::string(kMaxJudgeLine - 9, 'N'));
    EXPECT_EQ(parsed->headers[1].value, "");
    EXPECT_EQ(parsed->headers[2].name, "Bad_Name_");
    EXPECT_EQ(parsed->headers[2].value, "a  Injected: yes b");
    EXPECT_EQ(parsed->headers[3].name, "H0"); // the nameless one is left out
    EXPECT_EQ(parsed->headers.back().name, "H" + std::to_string(kMaxJudgeHeaders - 4));
    // Every header not echoed is counted, the nameless one too, on the last line.
    EXPECT_EQ(parsed->omitted, answer.headers.size() - kMaxJudgeHeaders);
    EXPECT_TRUE(body.ends_with("\nomitted " + std::to_string(answer.headers.size() - kMaxJudgeHeaders) + "\n"));

    // Long lines fill the body first: the headers that fit, in order, and not one byte more.
    JudgeAnswer large {"127.0.0.1", {}};
    for (int i = 0; i < 40; ++i)
        large.headers.push_back({"Big" + std::to_string(i), std::string(1000, 'b')});
    const std::string cut = FormatJudgeAnswer(large);
    EXPECT_LE(cut.size(), kMaxSignedJudgeBody);
    EXPECT_GT(cut.size(), kMaxSignedJudgeBody - kMaxJudgeLine);
    const auto kept = ParseJudgeAnswer(cut);
    ASSERT_TRUE(kept);
    ASSERT_FALSE(kept->headers.empty());
    EXPECT_LT(kept->headers.size(), large.headers.size());
    EXPECT_EQ(kept->headers.back().name, "Big" + std::to_string(kept->headers.size() - 1));
    EXPECT_EQ(kept->omitted, large.headers.size() - kept->headers.size());
}


TEST(Judge, RefusesBodiesThatBreakTheShape)
{
    using namespace std::string_literals;
    const std::string ok = "norvane-judge 1\npeer 127.0.0.1\n";
    std::string tooMany = ok;
    for (std::size_t i = 0; i <= kMaxJudgeHeaders; ++i)
        tooMany += "header H: v\n";
    std::string tooLarge = ok;
    for (int i = 0; i < 20; ++i)
        tooLarge += "header H: " + std::string(1000, 'v') + "\n";
    const struct Case
    {
        const char* why;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"signature only", "norvane-judge 1\n"},
        {"another version", "norvane-judge 2\npeer 127.0.0.1\n"},
        {"signature not first", "peer 127.0.0.1\nnorvane-judge 1\n"},
        {"CR LF lines", "norvane-judge 1\r\npeer 127.0.0.1\r\n"},
        {"no final LF", "norvane-judge 1\npeer 127.0.0.1"},
        {"cut header line", ok + "header Via: 1.1"},
        {"bad peer", "norvane-judge 1\npeer 127.0.0.256\n"},
        {"peer with port", "norvane-judge 1\npeer 127.0.0.1:80\n"},
        {"peer missing", "norvane-judge 1\nheader Via: x\n"},
        {"unknown line", ok + "note hello\n"},
        {"empty line", ok + "\n"},
        {"header without colon", ok + "header Via 1.1\n"},
        {"header without space", ok + "header Via:1.1\n"},
        {"header empty name", ok + "header : v\n"},
        {"space in name", ok + "header V ia: v\n"},
        {"NUL in value", ok + "header Via: a\0b\n"s},
        {"CR in value", ok + "header Via: a\rb\n"},
        {"line too long", ok + "header Via: " + std::string(kMaxJudgeLine, 'v') + "\n"},
        {"too many headers", tooMany},
        {"body too large", tooLarge},
        {"an HTML page", "<html><body>It works!</body></html>\n"},
        {"omitted not last", ok + "omitted 2\nheader Via: x\n"},
        {"omitted twice", ok + "omitted 2\nomitted 2\n"},
        {"omitted zero", ok + "omitted 0\n"},
        {"omitted with a leading zero", ok + "omitted 02\n"},
        {"omitted negative", ok + "omitted -2\n"},
        {"omitted empty", ok + "omitted \n"},
        {"omitted not a number", ok + "omitted 2x\n"},
        {"omitted too large", ok + "omitted 99999999999999999999999\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(ParseJudgeAnswer(c.body));
    }
    // The limits themselves pass.
    std::string full = ok;
    for (std::size_t i = 0; i < kMaxJudgeHeaders; ++i)
        full += "header H: v\n";
    EXPECT_TRUE(ParseJudgeAnswer(full));
    const auto past = ParseJudgeAnswer(full + "omitted 18446744073709551615\n");
    ASSERT_TRUE(past);
    EXPECT_EQ(past->headers.size(), kMaxJudgeHeaders);
    EXPECT_EQ(past->omitted, 18446744073709551615u);
    EXPECT_TRUE(ParseJudgeAnswer(ok + "header Via: " + std::string(kMaxJudgeLine - 12, 'v') + "\n"));
}

constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";

TEST(Judge, CarriesTheNonceAndASignatureOverEverythingBeforeIt)
{
    auto key = platform::LoadSigningKey(common::AsBytes(testing_support::kTestKeyPem));
    ASSERT_TRUE(key);
    std::string body = FormatJudgeAnswer({ "127.0.0.2", { { "Via", "1.1 x" } }, std::string(kNonce) });
    const std::string unsigned_ = body;
    EXPECT_EQ(body, "norvane-judge 1\nnonce " + std::string(kNonce) + "\npeer 127.0.0.2\nheader Via: 1.1 x\n");
    ASSERT_TRUE(SignJudgeAnswer(body, **key));
    const auto parsed = ParseJudgeAnswer(body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->nonce, kNonce);
    EXPECT_EQ(parsed->signedLength, unsigned_.size());
    EXPECT_EQ(body.substr(unsigned_.size()), "sig " + common::EncodeBase64(parsed->signature) + "\n");
    auto verifier = platform::LoadPublicKey((*key)->publicKey());
    ASSERT_TRUE(verifier);
    EXPECT_TRUE((*verifier)->verify(common::AsBytes(unsigned_), parsed->signature));

    // The largest answer still takes its signature within what a client reads.
    JudgeAnswer largest { "255.255.255.255", {}, std::string(kNonce) };
    for (std::size_t i = 0; i < 40; ++i)
        largest.headers.push_back({ "Big" + std::to_string(i), std::string(kMaxJudgeLine, 'b') });
    std::string full = FormatJudgeAnswer(largest);
    ASSERT_TRUE(SignJudgeAnswer(full, **key));
    EXPECT_LE(full.size(), kMaxJudgeBody);
    const auto big = ParseJudgeAnswer(full);
    ASSERT_TRUE(big);
    // The count of what was left out stands before the signature, and is signed with the rest.
    EXPECT_GT(big->omitted, 0u);
    EXPECT_TRUE((*verifier)->verify(common::AsBytes(std::string_view(full).substr(0, big->signedLength)), big->signature));

    // A nonce of any other shape is not repeated.
    for (const std::string& bad : { std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'), std::string("") })
        EXPECT_EQ(FormatJudgeAnswer({ "127.0.0.2", {}, bad }), "norvane-judge 1\npeer 127.0.0.2\n");
}

TEST(Judge, FindsTheNonceInTheRequestsQuery)
{
    const std::string n(kNonce);
    const struct
    {
        std::string target;
        std::string nonce;
    } cases[] = {
        { "/norvane/judge?n=" + n, n },
        { "http://127.0.0.1:8086/norvane/judge?x=1&n=" + n + "&y=2", n },
        { "/norvane/judge?n=" + n + "#frag", n },
        { "/norvane/judge", "" },
        { "/norvane/judge?n=" + n + "0", "" },
        { "/norvane/judge?n=" + std::string(32, 'G'), "" },
        { "/norvane/judge?nn=" + n, "" },
        { "/norvane/judge#?n=" + n, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NonceOfTarget(c.target), c.nonce) << c.target;
}

TEST(Judge, KnowsTheHeadersThatGiveAProxyAway)
{
    for (const char* name : {"X-Forwarded-For", "x-forwarded-for", "FORWARDED", "Via", "X-Real-IP", "Client-IP",
             "Proxy-Connection", "X-Proxy-ID", "X-Forwarded-Host", "X-Forwarded-Proto", "X-Forwarded",
             "Forwarded-For", "X-Client-IP", "X-Originating-IP", "True-Client-IP", "X-ProxyUser-IP",
             "Proxy-Authorization"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsProxyHeader(name));
    }
    for (const char* name : {"User-Agent", "Accept", "Connection", "Host", "X-Forwardedx", "Vias", "", "Proxy"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsProxyHeader(name));
    }
}

} // namespace
} // namespace verify
