// Writes the seed corpora of the harnesses from our own builders, so every seed can be remade:
//   norvane_make_seeds DIR   ->   DIR/<harness>/seed-<name>
// The output is deterministic; running it again rewrites the same files.
#include "common/Bytes.h"
#include "common/Ipv4.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"
#include "net/LocationDatabaseBuilder.h"
#include "platform/Signature.h"
#include "support/TestJudgeKey.h"
#include "verify/Judge.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using common::Bytes;

fs::path g_root;

void put(const std::string& harness, const std::string& name, const Bytes& bytes)
{
    const fs::path dir = g_root / harness;
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes bytesOf(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

Bytes textLike(std::size_t n)
{
    static const char* words[] = {"proxy ", "feed ", "socks5 ", "http ", "1080 ", "8080 ", "\r\n", "server "};
    std::mt19937 rng(7);
    Bytes b;
    while (b.size() < n) {
        const std::string w = words[rng() % 8];
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

Bytes randomBytes(std::size_t n, std::uint32_t seed, std::uint8_t mask = 0xFF)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng()) & mask;
    return b;
}

feed::FeedProxyRecord record(const char* text)
{
    return *feed::ParseProxyAddress(text);
}

feed::FeedContent demoContent()
{
    feed::FeedContent content;
    content.socks5 = {record("127.0.0.1:41080"), record("127.0.0.2:41081"), record("127.0.0.3:106616")};
    content.http = {record("127.0.0.1:48080"), record("127.0.0.9:48088")};
    content.settings
        = {"http://127.0.0.1:8086/norvane/norvane.rar", "http://127.0.0.1:8086/bbs", "http://127.0.0.1:8086/"};
    // "演示数据" and "信息" in GBK, then ASCII.
    content.news = {"\xD1\xDD\xCA\xBE\xCA\xFD\xBE\xDD", "\xD0\xC5\xCF\xA2 line two", "Demo feed"};
    return content;
}

// Overwrites the 32-bit field at offset of a built feed.
Bytes patched(Bytes feedBytes, std::size_t offset, std::int32_t value)
{
    common::EncodeFixed32(feedBytes.data() + offset, static_cast<std::uint32_t>(value));
    return feedBytes;
}

void lzwSeeds()
{
    const Bytes inputs[] = {bytesOf("abc"), bytesOf("A"), Bytes(20, 'a'), textLike(3000), randomBytes(600, 1),
        // Long enough at a small alphabet to reach code 16383 and the clear code.
        randomBytes(60000, 3, 0x0F)};
    const char* names[] = {"abc", "A", "twenty-a", "text", "random-600", "clear-code"};
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        put("LzwRoundTripFuzzer", names[i], inputs[i]);
        put("LzwDecompressFuzzer", names[i], feed::LzwPack(inputs[i]));
    }
    put("LzwRoundTripFuzzer", "empty", {});
    put("LzwDecompressFuzzer", "empty", feed::LzwPack({}));
    // The stored form, a cut stream, and an unknown method.
    Bytes stored = bytesOf("JX");
    stored.insert(stored.end(), {0, 0, 16, 0, 0, 0, 3, 0, 0, 0, 19, 0, 0, 0, 'x', 'y', 'z'});
    put("LzwDecompressFuzzer", "stored", stored);
    Bytes cut = feed::LzwPack(textLike(3000));
    cut.resize(cut.size() / 2);
    put("LzwDecompressFuzzer", "truncated", cut);
    Bytes method2 = stored;
    method2[2] = 2;
    put("LzwDecompressFuzzer", "method-2", method2);
}

void feedSeeds()
{
    const Bytes demo = feed::BuildFeed(demoContent());
    const Bytes empty = feed::BuildFeed({}); // 68 bytes, every offset 68
    struct Seed
    {
        const char* name;
        Bytes feed;
    } seeds[] = {
        {"demo", demo},
        {"empty", empty},
        {"negative-count", patched(demo, 4, -1)},
        {"count-past-end", patched(demo, 20, 100000)},
        {"end-before-start", patched(demo, 36 + 8, 68)},
        {"news-start-at-end", patched(demo, 52 + 4, static_cast<std::int32_t>(demo.size()))},
        {"version-321", patched(demo, 0, 321)},
    };
    for (const auto& s : seeds) {
        put("FeedDownloadFuzzer", std::string("container-") + s.name, feed::LzwPack(s.feed));
        put("FeedDownloadFuzzer", std::string("plain-") + s.name, s.feed);
    }
    // Containers the acceptance test refuses: stored, and an HTTP error page.
    Bytes stored(16 + demo.size());
    stored[0] = 'J';
    stored[1] = 'X';
    common::EncodeFixed32(stored.data() + 4, 16);
    common::EncodeFixed32(stored.data() + 8, static_cast<std::uint32_t>(demo.size()));
    common::EncodeFixed32(stored.data() + 12, static_cast<std::uint32_t>(stored.size()));
    std::copy(demo.begin(), demo.end(), stored.begin() + 16);
    put("FeedDownloadFuzzer", "container-stored", stored);
    put("FeedDownloadFuzzer", "error-page", bytesOf("<html><body>404 Not Found</body></html>\r\n"));
    Bytes cut = feed::LzwPack(demo);
    cut.resize(cut.size() - 4);
    put("FeedDownloadFuzzer", "container-cut", cut);
}

void settingsSeeds()
{
    using namespace std::string_literals;
    const std::string demo = "http://127.0.0.1:8086/norvane/norvane.rar\r\nhttp://127.0.0.1:8086/bbs\r\n"
                             "http://127.0.0.1:8086/";
    struct Seed
    {
        const char* name;
        std::string text;
    } texts[] = {
        {"demo", demo},
        {"five-lines", "http://127.0.0.1:8086/a.rar\nmiddle\r\n\rhttp://127.0.0.1:8086/bbs\rhttp://127.0.0.1:8086/\n"},
        {"two-lines", "http://127.0.0.1:8086/a.rar\r\nhttp://127.0.0.1:8086/"},
        {"one-line", "http://127.0.0.1:8086/a.rar\r\n"},
        {"nul-inside", "http://127.0.0.1:8086/a.rar\r\n\0hidden\r\nlines"s},
        {"gbk", "http://127.0.0.1:8086/\xD1\xDD\xCA\xBE\r\n\xD0\xC5\xCF\xA2\r\n\xC2\xDB\xCC\xB3"},
    };
    // Each text both as a section (the harness packs it) and as a file of either method.
    for (const auto& t : texts) {
        const Bytes text = bytesOf(t.text);
        put("SettingsFileFuzzer", std::string("text-") + t.name, text);
        put("SettingsFileFuzzer", std::string("file-") + t.name, feed::LzwPack(text));
    }
    const Bytes text = bytesOf(demo);
    Bytes stored(16 + text.size());
    stored[0] = 'J';
    stored[1] = 'X';
    common::EncodeFixed32(stored.data() + 4, 16);
    common::EncodeFixed32(stored.data() + 8, static_cast<std::uint32_t>(text.size()));
    common::EncodeFixed32(stored.data() + 12, static_cast<std::uint32_t>(stored.size()));
    std::copy(text.begin(), text.end(), stored.begin() + 16);
    put("SettingsFileFuzzer", "file-stored", stored);
    Bytes cut = feed::LzwPack(text);
    cut.resize(cut.size() - 3);
    put("SettingsFileFuzzer", "file-cut", cut);
}

// A location database seed: the search text's length, the text, then the database's bytes.
void putDatabase(const std::string& name, std::string_view search, const Bytes& database)
{
    Bytes input {static_cast<std::uint8_t>(search.size())};
    input.insert(input.end(), search.begin(), search.end());
    input.insert(input.end(), database.begin(), database.end());
    put("LocationDatabaseFuzzer", name, input);
}

void locationSeeds()
{
    // GBK "北京", "电信", "上海", "联通".
    const std::string beijing = "\xB1\xB1\xBE\xA9", telecom = "\xB5\xE7\xD0\xC5", shanghai = "\xC9\xCF\xBA\xA3",
                      unicom = "\xC1\xAA\xCD\xA8";
    net::LocationDatabaseBuilder builder;
    // Shared countries, areas and pairs, so every kind of redirect is in the file.
    (void)builder.add(0x01000000, 0x010000FF, beijing, telecom);
    (void)builder.add(0x01000200, 0x010002FF, beijing, unicom);
    (void)builder.add(0x02000000, 0x02FFFFFF, shanghai, telecom);
    (void)builder.add(0x7F000000, 0x7FFFFFFF, beijing, telecom);
    (void)builder.add(0x80000000, 0x80000000, "Local", "");
    (void)builder.add(0xC0A80000, 0xC0A8FFFF, "LAN", "  ");
    (void)builder.add(0xFFFFFF00, 0xFFFFFFFF, std::string(255, 'x'), std::string(200, 'y'));
    const Bytes built = *builder.build();
    putDatabase("built", "\xE5\x8C\x97", built); // UTF-8 "北"
    putDatabase("built-latin", "LAN", built);
    putDatabase("built-ignored", std::string(200, 'a'), built);
    putDatabase("built-empty-text", "", built);

    Bytes truncated = built;
    truncated.resize(truncated.size() - 10);
    putDatabase("truncated-index", "x", truncated);
    Bytes backwards = built;
    common::EncodeFixed32(backwards.data() + 4, 0);
    putDatabase("last-below-first", "x", backwards);

    // Hand-laid: an area redirect that points at itself, a mode 1 whose target is another mode 1,
    // a text without its NUL at the end of the file, and a pointer past the end.
    Bytes raw(8, 0);
    auto u32 = [&raw](std::uint32_t v) {
        const auto at = static_cast<std::uint32_t>(raw.size());
        raw.resize(at + 4);
        common::EncodeFixed32(raw.data() + at, v);
        return at;
    };
    auto pointer = [&raw](std::uint8_t mode, std::uint32_t offset) {
        raw.insert(raw.end(), {mode, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                                  static_cast<std::uint8_t>(offset >> 16)});
    };
    const std::uint32_t country = static_cast<std::uint32_t>(raw.size());
    raw.insert(raw.end(), {'C', 'N', 0});
    const std::uint32_t loop = u32(0x0A0000FF);
    pointer(0x02, country);
    pointer(0x02, loop + 8); // the area redirect names itself
    const std::uint32_t twice = u32(0x0B0000FF);
    pointer(0x01, twice + 8);
    pointer(0x01, country);
    const std::uint32_t past = u32(0x0C0000FF);
    pointer(0x02, 0xFFFFFF);
    const std::uint32_t first = static_cast<std::uint32_t>(raw.size());
    const std::uint32_t open = first + 7 * 4; // after the index: its text runs to the end of the file
    for (auto [start, record] : {std::pair {0x0A000000u, loop}, {0x0B000000u, twice}, {0x0C000000u, past},
             {0xF0000000u, open}}) {
        u32(start);
        raw.insert(raw.end(), {static_cast<std::uint8_t>(record), static_cast<std::uint8_t>(record >> 8),
                                  static_cast<std::uint8_t>(record >> 16)});
    }
    u32(0xFFFFFFFF);
    raw.insert(raw.end(), {'Z', 'Z', 'Z'});
    common::EncodeFixed32(raw.data(), first);
    common::EncodeFixed32(raw.data() + 4, first + 7 * 3);
    putDatabase("damaged", "CN", raw);
}

// The nonce of the verdict harness's check, and answers signed with the tests' key.
constexpr std::string_view kSeedNonce = "00112233445566778899aabbccddeeff";

std::string signedAnswer(const verify::JudgeAnswer& answer)
{
    std::string body = verify::FormatJudgeAnswer(answer);
    const auto key = platform::LoadSigningKey(common::AsBytes(testing_support::kTestKeyPem));
    if (key)
        (void)verify::SignJudgeAnswer(body, **key);
    return body;
}

void judgeSeeds()
{
    using namespace std::string_literals;
    const verify::JudgeAnswer transparent {"127.0.0.2",
        {{"User-Agent", "curl/8.0"}, {"Accept", "*/*"}, {"X-Forwarded-For", "127.0.0.1"}, {"Via", "1.1 proxy"}}};
    put("JudgeAnswerFuzzer", "transparent", bytesOf(verify::FormatJudgeAnswer(transparent)));
    put("JudgeAnswerFuzzer", "bare", bytesOf(verify::FormatJudgeAnswer({"10.1.2.3", {}})));
    put("JudgeAnswerFuzzer", "signed", bytesOf(signedAnswer({"10.1.2.3", {{"Via", "x"}}, std::string(kSeedNonce)})));
    verify::JudgeAnswer full {"255.255.255.255", {}};
    for (std::size_t i = 0; i < verify::kMaxJudgeHeaders; ++i)
        full.headers.push_back({"H" + std::to_string(i), std::string(i * 7, 'v')});
    put("JudgeAnswerFuzzer", "full", bytesOf(verify::FormatJudgeAnswer(full)));
    put("JudgeAnswerFuzzer", "crlf", bytesOf("norvane-judge 1\r\npeer 127.0.0.1\r\nheader Via: x\r\n"));
    put("JudgeAnswerFuzzer", "foreign-page", bytesOf("<html><body>It works!</body></html>\n"));
    // What a client sent, split at NUL: names and values the judge must clean up.
    put("JudgeAnswerFuzzer", "sent-dirty",
        bytesOf("Bad Name:\0a\r\nInjected: yes\0\0no name\0Long\0"s + std::string(1100, 'x')));
}

// One finished transfer for ClassifyFetchFuzzer: error, status, flags, our address, LF, body.
Bytes transfer(std::uint8_t error, unsigned status, bool truncated, std::string_view own, std::string_view body,
    bool keyKnown = false)
{
    Bytes bytes { error, static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status),
        static_cast<std::uint8_t>((truncated ? 1 : 0) | (keyKnown ? 2 : 0) | 48) };
    bytes.insert(bytes.end(), own.begin(), own.end());
    bytes.push_back('\n');
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

void verdictSeeds()
{
    const std::string nonce(kSeedNonce);
    const std::string transparent = verify::FormatJudgeAnswer(
        {"127.0.0.2", {{"User-Agent", "Norvane"}, {"X-Forwarded-For", "127.0.0.1, 127.0.0.12"}}, nonce});
    const std::string anonymous = verify::FormatJudgeAnswer({"10.0.0.9", {{"Via", "1.1 proxy"}}, nonce});
    const std::string elite = verify::FormatJudgeAnswer({"10.0.0.9", {{"Accept", "*/*"}}, nonce});
    put("ClassifyFetchFuzzer", "signed", transfer(0, 200, false, "127.0.0.1", signedAnswer({"10.0.0.9", {}, nonce}), true));
    put("ClassifyFetchFuzzer", "unsigned-key-known", transfer(0, 200, false, "127.0.0.1", elite, true));
    put("ClassifyFetchFuzzer", "canned", transfer(0, 200, false, "127.0.0.1", "norvane-judge 1\npeer 203.0.113.7\n"));
    put("ClassifyFetchFuzzer", "transparent", transfer(0, 200, false, "127.0.0.1", transparent));
    put("ClassifyFetchFuzzer", "anonymous", transfer(0, 200, false, "127.0.0.1", anonymous));
    put("ClassifyFetchFuzzer", "elite-cut", transfer(0, 200, true, "127.0.0.1", elite));
    put("ClassifyFetchFuzzer", "no-own-address", transfer(0, 200, false, "", transparent));
    put("ClassifyFetchFuzzer", "foreign-page", transfer(0, 200, false, "127.0.0.1", "<html>It works!</html>"));
    put("ClassifyFetchFuzzer", "proxy-407", transfer(3, 407, false, "127.0.0.1", "auth"));
    put("ClassifyFetchFuzzer", "bad-gateway", transfer(0, 502, false, "127.0.0.1", elite));
    put("ClassifyFetchFuzzer", "timed-out", transfer(5, 0, false, "127.0.0.1", ""));
}

// The first byte: the default kind (its value mod 5: socks4, socks4a, socks5, http, auto), and
// with 0x80 the bytes are a file's, decoded first.
void proxyListSeeds()
{
    const std::string h = "ProxyListFuzzer";
    put(h, "mixed",
        bytesOf("\x03# mine\r\n1.2.3.4:8080\r\n\r\n  socks5://5.6.7.8:1080\t\nHTTP://9.9.9.9:3128\rbad line\n1.2.3.4:0\n"));
    put(h, "bare", bytesOf("\x02" "127.0.0.1:1080"));
    put(h, "long-line", bytesOf("\x03" + std::string(300, '1') + ":80\n127.0.0.1:80\n"));
    put(h, "forms",
        bytesOf("\x04socks5h://us%40er:p%3Ass@proxy.invalid:1080/\nsocks4://id@10.0.0.1:1080\n"
                "socks4a://localhost:9050\n[::1]:3128\nhttp://[2001:db8::1]:8080 # v6\n"
                "10.0.0.2:8080:user:pa:ss\n10.0.0.3 3128\n10.0.0.4\t1080\n"));
    put(h, "refusals",
        bytesOf("\x01https://1.2.3.4:443\nsocks6://1.2.3.4:1\n1.2.3.4:70000\n1.2.3.4:80:user:\n"
                "::1:80\nhttp://:pw@1.2.3.4:80\nbad_host!:80\n" + std::string(300, 'u') + "@1.2.3.4:80\n"));
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("socks5://127.0.0.1:1080\r\n127.0.0.2 8080\r\n"))
        utf16 += std::string { c, '\0' };
    put(h, "utf16le", bytesOf("\x82" + utf16));
    put(h, "bom", bytesOf("\x83\xEF\xBB\xBF" "127.0.0.1:80\n"));
}

// The first byte picks the parser (mod 6): 0 SOCKS4, 1 and 2 the SOCKS5 method without and with
// a password offered, 3 the password verdict, 4 the CONNECT reply, 5 an HTTP head.
void proxyReplySeeds()
{
    const std::string h = "ProxyReplyFuzzer";
    put(h, "socks4-granted", bytesOf(std::string("\x00\x00\x5a\x00\x50\x7f\x00\x00\x01", 9)));
    put(h, "socks4-refused", bytesOf(std::string("\x00\x00\x5b\x00\x00\x00\x00\x00\x00", 9)));
    put(h, "method-none", bytesOf(std::string("\x01\x05\x00", 3)));
    put(h, "method-password", bytesOf(std::string("\x02\x05\x02", 3)));
    put(h, "method-refused", bytesOf(std::string("\x02\x05\xff", 3)));
    put(h, "auth-wrong", bytesOf(std::string("\x03\x01\x01", 3)));
    put(h, "reply-v4", bytesOf(std::string("\x04\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 11)));
    put(h, "reply-name", bytesOf(std::string("\x04\x05\x02\x00\x03\x09localhost\x00\x50", 17)));
    put(h, "reply-v6", bytesOf(std::string("\x04\x05\x00\x00\x04", 5) + std::string(16, '\0') + "\x00\x50"));
    put(h, "reply-short", bytesOf(std::string("\x04\x05\x04\x00", 4)));
    put(h, "http-200", bytesOf("\x05HTTP/1.1 200 Connection established\r\n\r\nrest"));
    put(h, "http-407", bytesOf("\x05HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"));
    put(h, "http-endless", bytesOf("\x05HTTP/1.1 200 OK\r\nX: " + std::string(600, 'x')));
    put(h, "http-no-status", bytesOf("\x05<html>hello</html>\n\n"));
}

// The first byte picks the parser: 0 greeting, 1 authentication, 2 request, 3 HTTP, 4 user name.
void endpointSeeds()
{
    const std::string h = "EndpointRequestFuzzer";
    put(h, "greeting", bytesOf(std::string("\x00\x05\x02\x00\x02", 5)));
    put(h, "auth", bytesOf(std::string("\x01\x01\x05alice\x02pw", 11)));
    put(h, "request-v4", bytesOf(std::string("\x02\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 11)));
    put(h, "request-name", bytesOf(std::string("\x02\x05\x01\x00\x03\x09localhost\x01\xbb", 17)));
    put(h, "request-v6", bytesOf(std::string("\x02\x05\x01\x00\x04", 5) + std::string(15, '\0') + "\x01\x00\x50"));
    put(h, "http-connect", bytesOf("\x03" "CONNECT [::1]:443 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\r\n"));
    put(h, "http-forward", bytesOf("\x03" "GET http://a.invalid:8080/x?y HTTP/1.1\r\nHost: b\r\nConnection: keep-alive\r\n\r\nbody"));
    put(h, "http-local", bytesOf("\x03" "GET /status HTTP/1.0\n\n"));
    put(h, "user", bytesOf("\x04" "alice-session-s_1-country-de"));
    put(h, "scope", bytesOf("\x04" "::ffff:127.0.0.1"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvane_make_seeds DIR\n");
        return 2;
    }
    g_root = argv[1];
    lzwSeeds();
    feedSeeds();
    settingsSeeds();
    locationSeeds();
    judgeSeeds();
    verdictSeeds();
    proxyListSeeds();
    proxyReplySeeds();
    endpointSeeds();
    return 0;
}
