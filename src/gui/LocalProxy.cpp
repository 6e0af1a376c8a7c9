#include "gui/LocalProxy.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <QAbstractItemModel>

#include "common/Ipv4.h"
#include "endpoint/Keeper.h"
#include "endpoint/ProxyOpener.h"
#include "endpoint/UpstreamSet.h"
#include "endpoint/VerifiedSources.h"
#include "feed/FeedLoader.h"
#include "feed/SettingsFile.h"
#include "gui/ProxyTableModel.h"
#include "net/Address.h"
#include "proxy/AsioProxyFetcher.h"
#include "tester/CheckWindow.h"
#include "verify/JudgeKey.h"
#include "verify/JudgeUrl.h"

namespace gui {

namespace {

bool SameAddresses(const std::vector<endpoint::UpstreamProxy>& a, const std::vector<endpoint::UpstreamProxy>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.kind == y.kind && x.host == y.host && x.port == y.port;
    });
}

// The window's rows are the source: a refill asks the window to read again, and the new rows come
// in through takeRows. A re-check is the read's own: the judge through the proxy after a verified
// read, else a timed connect.
class ShownSource final : public endpoint::UpstreamSource
{
public:
    ShownSource(std::function<void()> wantRows, std::chrono::milliseconds connectLimit)
        : m_wantRows(std::move(wantRows))
    {
        m_window.connectLimit = connectLimit;
    }

    common::Result<std::vector<endpoint::UpstreamProxy>> fetch(std::stop_token) override
    {
        m_wantRows();
        return std::vector<endpoint::UpstreamProxy> {};
    }

    // From the window's thread: the judge of the rows now listed, or none.
    void setJudge(std::optional<verify::VerifyOptions> judge)
    {
        std::lock_guard lock(m_mutex);
        m_judge = std::move(judge);
    }

    std::vector<bool> recheck(std::span<const endpoint::UpstreamProxy> proxies, std::stop_token stop) override
    {
        if (auto* checks = verifiedChecks(stop))
            return checks->recheck(proxies, stop);
        std::vector<tester::CheckCandidate> candidates;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            const auto ip = common::ParseDotted(proxies[i].host);
            if (!ip)
                continue;
            tester::CheckCandidate candidate;
            candidate.entry.ip = *ip;
            candidate.entry.ipKey = net::SwapBytes(*ip);
            candidate.entry.port = proxies[i].port;
            candidate.kind = proxies[i].kind;
            candidates.push_back(candidate);
            index.push_back(i);
        }
        std::vector<bool> passed(proxies.size(), false);
        const auto rows = tester::CheckAll(candidates, nullptr, {}, m_window, stop);
        for (std::size_t k = 0; k < rows.size() && k < index.size(); ++k)
            passed[index[k]] = rows[k].entry.status == tester::psConnected;
        return passed;
    }

private:
    // The checks through the judge, made (and our own address learnt) at the first re-check after
    // the judge changed; null without a judge, or while it cannot be asked (then the connect).
    endpoint::VerifiedChecks* verifiedChecks(std::stop_token stop)
    {
        std::optional<verify::VerifyOptions> judge;
        {
            std::lock_guard lock(m_mutex);
            judge = m_judge;
        }
        if (!judge || judge->judgeUrl.empty())
            return nullptr;
        if (m_checks && m_checksFor == judge->judgeUrl)
            return m_checks.get();
        if (!m_fetcher)
            m_fetcher = proxy::MakeProxyFetcher();
        if (!m_fetcher)
            return nullptr;
        // The tunnels are CONNECTs: an HTTP proxy is proved by one.
        judge->tunnel = true;
        const verify::JudgeQuestion asked = verify::AskJudge(*m_fetcher, *judge, stop);
        if (!asked.ownAddress)
            return nullptr;
        endpoint::CheckSettings settings;
        settings.fetcher = m_fetcher.get();
        settings.verify = *judge;
        settings.ownAddress = *asked.ownAddress;
        settings.window = m_window;
        // The connects on the fetcher's loop, not a thread per check.
        settings.window.connectInFetcher = true;
        m_checks = std::make_unique<endpoint::VerifiedChecks>(std::move(settings));
        m_checksFor = judge->judgeUrl;
        return m_checks.get();
    }

    std::function<void()> m_wantRows;
    tester::CheckOptions m_window;
    std::mutex m_mutex;
    std::optional<verify::VerifyOptions> m_judge;
    // The keeper's thread's alone.
    std::unique_ptr<platform::ProxyFetcher> m_fetcher;
    std::unique_ptr<endpoint::VerifiedChecks> m_checks; // before m_fetcher goes: it uses it
    std::string m_checksFor;
};

} // namespace

struct LocalProxy::State
{
    State(const LocalProxyOptions& options, std::function<void()> wantRows)
        : set(endpoint::Strategy::RoundRobin)
        , server(endpointOptions(options), set, options.opener ? options.opener : endpoint::ProxyOpener(), {})
        , source(std::move(wantRows), options.connectTimeout)
        , keeper(set, source, keeperOptions(options), {})
    {
    }
    ~State()
    {
        server.stop();
        if (loop.joinable())
            loop.join();
    }

    static endpoint::EndpointOptions endpointOptions(const LocalProxyOptions& o)
    {
        endpoint::EndpointOptions e;
        e.listenHost = o.host;
        e.listenPort = o.port;
        e.allowPrivate = o.allowPrivate;
        e.connectTimeout = o.connectTimeout;
        return e;
    }
    static endpoint::KeeperOptions keeperOptions(const LocalProxyOptions& o)
    {
        endpoint::KeeperOptions k;
        k.minimum = o.minimum;
        k.tick = o.tick;
        k.reverify = o.reverify;
        k.refillPause = o.readPause;
        return k;
    }

    endpoint::UpstreamSet set;
    endpoint::Endpoint server;
    ShownSource source;
    endpoint::Keeper keeper; // stopped before the loop: it is destroyed first
    std::vector<endpoint::UpstreamProxy> shown;
    std::thread loop;
};

LocalProxy::LocalProxy(ProxyTableModel& model, std::function<feed::ProxyKind()> listedKind,
    std::function<void()> reread, LocalProxyOptions options, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_listedKind(std::move(listedKind))
    , m_reread(std::move(reread))
    , m_options(std::move(options))
{
    connect(&m_model, &QAbstractItemModel::modelReset, this, &LocalProxy::takeRows);
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, &LocalProxy::takeRows);
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &LocalProxy::takeRows);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &LocalProxy::takeRows);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &LocalProxy::takeRows);
}

LocalProxy::~LocalProxy() = default;

common::Result<std::uint16_t> LocalProxy::start()
{
    if (m_state)
        return m_port;
    // The keeper's thread asks; the read starts here, on the window's thread.
    auto state = std::make_unique<State>(m_options, [this] {
        QMetaObject::invokeMethod(this, [this] { wantRows(); }, Qt::QueuedConnection);
    });
    const auto bound = state->server.listen();
    if (!bound)
        return bound.error();
    m_port = *bound;
    m_state = std::move(state);
    takeRows();
    m_state->loop = std::thread([server = &m_state->server] { server->run(); });
    m_state->keeper.start();
    return m_port;
}

bool LocalProxy::running() const
{
    return m_state != nullptr;
}

QString LocalProxy::address() const
{
    if (!m_state)
        return {};
    return QString::fromStdString(m_options.host) + u':' + QString::number(m_port);
}

std::string LocalProxy::statusJson() const
{
    return m_state ? m_state->server.statusJson() : std::string();
}

endpoint::UpstreamSet& LocalProxy::upstreams()
{
    return m_state->set;
}

std::vector<endpoint::UpstreamProxy> LocalProxy::Shown(const ProxyTableModel& model, feed::ProxyKind listedKind)
{
    std::vector<endpoint::UpstreamProxy> out;
    const auto rows = model.checkedRows();
    const bool anyTested = std::any_of(rows.begin(), rows.end(), [](const tester::CheckedRow& r) {
        return r.entry.status == tester::psConnected || r.entry.status == tester::psStopped;
    });
    for (const auto& row : rows) {
        if (model.verified() ? !row.verify.verified : anyTested && row.entry.status != tester::psConnected)
            continue;
        if (row.entry.ip == 0 || row.entry.port <= 0 || row.entry.port > 65535)
            continue;
        endpoint::UpstreamProxy proxy;
        proxy.kind = model.verified() ? row.kind : listedKind;
        proxy.host = common::FormatDotted(row.entry.ip);
        proxy.port = static_cast<std::uint16_t>(row.entry.port);
        const std::string exit = endpoint::CountryOf(tester::ExitLocation(row));
        proxy.country = exit.empty() ? endpoint::CountryOf(tester::Location(row.entry)) : exit;
        proxy.checkedMs = model.verified() ? row.verify.verifyMs : row.entry.elapsedMs;
        out.push_back(std::move(proxy));
    }
    return out;
}

std::optional<verify::VerifyOptions> LocalProxy::JudgeOf(
    const common::Bytes* feed, const std::string& dataUrl, const tester::VerifiedReadOptions& verify)
{
    if (feed == nullptr || feed->empty())
        return std::nullopt;
    const std::string_view settings = feed::SettingsText(*feed);
    const std::string named = verify.judgeUrl.empty() ? feed::SettingsJudgeUrl(settings) : verify.judgeUrl;
    auto url = verify::ResolveJudgeUrl(named, dataUrl.empty() ? std::string(feed::kDefaultDataUrl) : dataUrl);
    if (!url)
        return std::nullopt;
    verify::VerifyOptions options;
    options.judgeUrl = *url;
    options.fetch = verify.fetch;
    options.judgeKey = verify.judgeKey;
    if (const std::string key = feed::SettingsJudgeKey(settings); !options.judgeKey && !key.empty()) {
        auto parsed = verify::ParseJudgeKey(key);
        if (!parsed)
            return std::nullopt; // a spoilt key line: no proof to be had
        options.judgeKey = *parsed;
    }
    return options;
}

void LocalProxy::takeRows()
{
    if (!m_state)
        return;
    auto shown = Shown(m_model, m_listedKind ? m_listedKind() : feed::ProxyKind::Http);
    // A read that has cleared the list keeps the old upstreams in service until its rows come.
    if (shown.empty() || SameAddresses(shown, m_state->shown))
        return;
    m_state->source.setJudge(m_model.verified() && m_options.judge ? m_options.judge() : std::nullopt);
    m_state->set.add(shown);
    m_state->set.retain(shown);
    m_state->shown = std::move(shown);
}

void LocalProxy::wantRows()
{
    if (m_state && m_reread)
        m_reread();
}

} // namespace gui
