#include "cli/PoolPublisher.h"

#include "common/Url.h"
#include "cli/FeedJson.h"
#include "common/Ipv4.h"
#include "common/Text.h"
#include "feed/SettingsFile.h"
#include "pool/Clock.h"
#include "pool/SqlitePoolStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace cli {

namespace {

// application/x-www-form-urlencoded: '+' is a space, %XX a byte; a broken escape stays as it is.
std::string decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && common::HexDigitValue(text[i + 1]) >= 0 && common::HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(common::HexDigitValue(text[i + 1]) * 16 + common::HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The query's parameters; at most 32 of them, each name and value at most 256 bytes.
std::optional<std::map<std::string, std::string, std::less<>>> parameters(std::string_view query)
{
    std::map<std::string, std::string, std::less<>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        if (pair.size() > 512 || out.size() >= 32)
            return std::nullopt;
        out[decoded(pair.substr(0, eq))] = eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1));
    }
    return out;
}

RouteAnswer plainAnswer(unsigned status, std::string text)
{
    RouteAnswer answer;
    answer.status = status;
    answer.contentType = "text/plain";
    answer.body = std::make_shared<const std::string>(std::move(text));
    answer.cacheControl = "no-store";
    return answer;
}

std::string label(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

} // namespace

std::string ContentEtag(std::string_view bytes)
{
    // FNV-1a, 64 bits: an identity of the content, not a defence against anyone.
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
    return text;
}

PoolPublisher::PoolPublisher(PoolPublishOptions options, std::ostream& err)
    : m_options(std::move(options))
    , m_err(err)
{
}

PoolPublisher::~PoolPublisher()
{
    stop();
}

common::Status PoolPublisher::prepare()
{
    if (!m_options.feedInfoPath.empty()) {
        auto info = LoadFeedContent(m_options.feedInfoPath);
        if (!info)
            return info.error();
        m_info = std::move(*info);
    } else {
        const std::string feedUrl = m_options.publicUrl + std::string(kFeedPath);
        m_info.settings = { feedUrl, m_options.publicUrl + "/", m_options.publicUrl + "/" };
        m_info.news = { "proxies checked minutes ago, from the pool at " + m_options.publicUrl };
    }
    m_info.socks5.clear();
    m_info.http.clear();
    // Readers of the feed check our judge's signatures with it.
    if (!m_options.judgeKey.empty())
        m_info.settings = feed::WithJudgeKeyLine(std::move(m_info.settings), m_options.judgeKey);
    auto store = pool::OpenSqlitePool(m_options.run.poolPath);
    if (!store)
        return store.error();
    return rebuild(**store, 0);
}

void PoolPublisher::start()
{
    m_thread = std::jthread([this](std::stop_token stop) { schedule(stop); });
}

void PoolPublisher::stop()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

std::shared_ptr<const PoolSnapshot> PoolPublisher::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    return m_snapshot;
}

void PoolPublisher::schedule(std::stop_token stop)
{
    const auto pause = [&](std::chrono::milliseconds total) {
        for (auto waited = std::chrono::milliseconds(0); waited < total && !stop.stop_requested();
             waited += std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    while (!stop.stop_requested()) {
        auto runner = PoolRunner::Open(m_options.run);
        if (!runner) {
            m_err << "norvane-cli: pool: " << runner.error().message << "; trying again in 30 s" << std::endl;
            pause(std::chrono::seconds(30));
            continue;
        }
        while (!stop.stop_requested()) {
            auto fetched = (*runner)->fetchSources(false, stop);
            if (fetched) {
                const std::lock_guard lock(m_mutex);
                for (const pool::SourceRun& run : *fetched) {
                    auto& counts = m_fetches[run.source.id];
                    (run.failed ? counts.second : counts.first) += 1;
                }
            }
            auto pass = fetched ? (*runner)->pass(false, stop) : common::Result<pool::PassReport>(fetched.error());
            if (!pass) {
                m_err << "norvane-cli: pool: " << pass.error().message << "; trying again in 30 s" << std::endl;
                pause(std::chrono::seconds(30));
                break;
            }
            if (pass->due > 0)
                m_err << "norvane-cli: pool pass: " << DescribePass(*pass) << std::endl;
            {
                const std::lock_guard lock(m_mutex);
                for (const auto& [kind, counts] : pass->byKind) {
                    m_checks[kind].checked += counts.checked;
                    m_checks[kind].passed += counts.passed;
                }
                if (pass->due > 0) {
                    m_lastPassEnded = pass->ended;
                    m_lastPassSeconds = static_cast<double>(pass->ended - pass->started) / 1000.0;
                }
            }
            if (auto st = rebuild((*runner)->store(), pass->ended - pass->started); !st)
                m_err << "norvane-cli: pool: " << st.error().message << std::endl;
            while (!stop.stop_requested()) {
                auto next = (*runner)->nextDue();
                if (!next || (*next && **next <= (*runner)->clock().now()))
                    break;
                pause(std::chrono::milliseconds(500));
            }
        }
    }
}

common::Status PoolPublisher::rebuild(pool::PoolStore& store, pool::TimeMs lastPassMs)
{
    auto records = store.proxies({});
    if (!records)
        return records.error();
    auto sources = store.sources();
    if (!sources)
        return sources.error();
    const pool::TimeMs now = pool::SystemClock().now();
    auto next = std::make_shared<PoolSnapshot>();
    next->built = now;
    std::map<std::string, std::int64_t> states { { "new", 0 }, { "working", 0 }, { "failing", 0 } };
    for (const pool::ProxyRecord& r : *records)
        ++states[std::string(pool::StateName(pool::StateOf(r)))];
    next->working = pool::SelectBest(std::move(*records), {}, now);
    for (const pool::SourceRecord& s : *sources)
        next->sources[s.id] = common::ShownUrl(s.location);

    // The feed: of each kind the best that passed within the period (and the pass's own time).
    // A feed carries no credentials, so a proxy that wants them would reach its readers useless.
    feed::FeedContent content = m_info;
    const pool::TimeMs since = now - m_options.run.policy.recheckMs - lastPassMs;
    for (const pool::ProxyRecord& r : next->working) {
        auto& table = r.kind == "socks5" ? content.socks5 : content.http;
        if ((r.kind != "socks5" && r.kind != "http") || !r.user.empty() || table.size() >= m_options.feedSize
            || r.lastPassed < since)
            continue;
        if (const auto ip = common::ParseDotted(r.host))
            table.push_back({ *ip, static_cast<std::int32_t>(r.port) });
    }
    const common::Bytes container = feed::BuildFeedContainer(content);
    const std::shared_ptr<const PoolSnapshot> previous = snapshot();
    const std::string_view bytes(reinterpret_cast<const char*>(container.data()), container.size());
    if (previous && previous->feed && *previous->feed == bytes) {
        next->feed = previous->feed;
        next->feedEtag = previous->feedEtag;
    } else {
        next->feed = std::make_shared<const std::string>(bytes);
        next->feedEtag = ContentEtag(bytes);
    }

    std::ostringstream m;
    m << "# HELP norvane_pool_proxies Proxies in the pool by state.\n# TYPE norvane_pool_proxies gauge\n";
    for (const auto& [state, count] : states)
        m << "norvane_pool_proxies{state=\"" << state << "\"} " << count << '\n';
    m << "# HELP norvane_pool_feed_proxies Proxies in the published feed by kind.\n"
         "# TYPE norvane_pool_feed_proxies gauge\n"
      << "norvane_pool_feed_proxies{kind=\"http\"} " << content.http.size() << '\n'
      << "norvane_pool_feed_proxies{kind=\"socks5\"} " << content.socks5.size() << '\n';
    std::vector<std::int32_t> medians;
    for (const pool::ProxyRecord& r : next->working)
        if (const auto median = pool::MedianMs(r.passTimes))
            medians.push_back(*median);
    std::sort(medians.begin(), medians.end());
    m << "# HELP norvane_pool_check_ms Median check time of the working proxies, over them.\n"
         "# TYPE norvane_pool_check_ms summary\n";
    for (const double q : { 0.5, 0.9, 0.99 }) {
        const std::string at = medians.empty()
            ? "NaN"
            : std::to_string(medians[static_cast<std::size_t>(q * static_cast<double>(medians.size() - 1))]);
        m << "norvane_pool_check_ms{quantile=\"" << q << "\"} " << at << '\n';
    }
    m << "norvane_pool_check_ms_count " << medians.size() << '\n';
    {
        const std::lock_guard lock(m_mutex);
        m << "# HELP norvane_pool_checks_total Checks written since the publisher started, by kind.\n"
             "# TYPE norvane_pool_checks_total counter\n";
        for (const auto& [kind, counts] : m_checks)
            m << "norvane_pool_checks_total{kind=\"" << label(kind) << "\"} " << counts.checked << '\n';
        m << "# HELP norvane_pool_passes_total Checks that passed since the publisher started, by kind.\n"
             "# TYPE norvane_pool_passes_total counter\n";
        for (const auto& [kind, counts] : m_checks)
            m << "norvane_pool_passes_total{kind=\"" << label(kind) << "\"} " << counts.passed << '\n';
        m << "# HELP norvane_pool_pass_duration_seconds How long the last pass took.\n"
             "# TYPE norvane_pool_pass_duration_seconds gauge\n"
          << "norvane_pool_pass_duration_seconds " << number(m_lastPassSeconds) << '\n';
        m << "# HELP norvane_pool_source_fetches_total Fetches of each source since the publisher started.\n"
             "# TYPE norvane_pool_source_fetches_total counter\n";
        for (const pool::SourceRecord& s : *sources) {
            const auto found = m_fetches.find(s.id);
            const auto counts = found == m_fetches.end() ? std::pair<std::int64_t, std::int64_t> {} : found->second;
            m << "norvane_pool_source_fetches_total{source=\"" << label(common::ShownUrl(s.location)) << "\",result=\"ok\"} "
              << counts.first << '\n'
              << "norvane_pool_source_fetches_total{source=\"" << label(common::ShownUrl(s.location)) << "\",result=\"failed\"} "
              << counts.second << '\n';
        }
        next->lastPassEnded = m_lastPassEnded;
    }
    m << "# HELP norvane_pool_source_listed Proxies in each source's last body taken.\n"
         "# TYPE norvane_pool_source_listed gauge\n";
    for (const pool::SourceRecord& s : *sources)
        m << "norvane_pool_source_listed{source=\"" << label(common::ShownUrl(s.location)) << "\"} " << s.lastListed << '\n';
    next->metrics = m.str();
    const std::lock_guard lock(m_mutex);
    m_snapshot = std::move(next);
    return common::Ok {};
}

std::optional<RouteAnswer> PoolPublisher::route(const RouteRequest& request) const
{
    const bool text = request.path == std::string(kPoolListPath) + ".txt";
    const bool json = request.path == std::string(kPoolListPath) + ".json";
    if (request.path != kFeedPath && request.path != kMetricsPath && !text && !json)
        return std::nullopt;
    const auto shot = snapshot();
    if (!shot)
        return plainAnswer(503, "the pool is not ready\n");
    if (request.path == kFeedPath) {
        RouteAnswer answer;
        answer.etag = shot->feedEtag;
        if (request.ifNoneMatch == shot->feedEtag || request.ifNoneMatch == "*") {
            answer.status = 304;
            return answer;
        }
        answer.contentType = "application/octet-stream";
        answer.body = shot->feed;
        return answer;
    }
    const pool::TimeMs now = pool::SystemClock().now();
    if (request.path == kMetricsPath) {
        std::string body = shot->metrics;
        body += "# HELP norvane_pool_last_pass_age_seconds Time since the last pass ended (-1: none yet).\n"
                "# TYPE norvane_pool_last_pass_age_seconds gauge\nnorvane_pool_last_pass_age_seconds ";
        body += shot->lastPassEnded == 0 ? "-1" : number(static_cast<double>(now - shot->lastPassEnded) / 1000.0);
        body += '\n';
        RouteAnswer answer = plainAnswer(200, std::move(body));
        answer.contentType = "text/plain; version=0.0.4";
        return answer;
    }
    const auto params = parameters(request.query);
    if (!params)
        return plainAnswer(400, "too many or too long query parameters\n");
    std::string message;
    const auto filter = ReadPoolFilter(
        [&](std::string_view name) -> std::optional<std::string> {
            const auto found = params->find(name);
            return found == params->end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        message);
    if (!filter)
        return plainAnswer(400, message + '\n');
    const auto rows = pool::SelectBest(shot->working, *filter, now);
    std::string body;
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const pool::ProxyRecord& r : rows)
            out.push_back(PoolRowJson(r, shot->sources, now));
        body = out.dump() + '\n';
    } else {
        for (const pool::ProxyRecord& r : rows)
            body += (filter->kind ? PlainLine(r) : r.kind + "://" + PlainLine(r)) + '\n';
    }
    RouteAnswer answer = plainAnswer(200, std::move(body));
    if (json)
        answer.contentType = "application/json";
    return answer;
}

} // namespace cli
