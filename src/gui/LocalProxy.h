// The window's local proxy: the endpoint in process, on a thread of its own, over the proxies the
// list shows. It follows the list as reads replace its rows, benches an upstream that fails twice,
// and asks the window for a new read when too few remain in service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "common/Result.h"
#include "endpoint/Endpoint.h"
#include "common/Bytes.h"
#include "feed/Feed.h"
#include "tester/ReadCommand.h"
#include "verify/Verifier.h"

namespace endpoint {
class UpstreamSet;
struct UpstreamProxy;
} // namespace endpoint

namespace gui {

class ProxyTableModel;

struct LocalProxyOptions
{
    std::string host = "127.0.0.1";
    std::uint16_t port = 8087; // 0 takes a free one
    bool allowPrivate = false; // forward to loopback and private targets too (tests)
    std::size_t minimum = 3; // below this many in service the window reads again
    std::chrono::milliseconds tick { 2000 }; // benched upstreams are checked again this often
    std::chrono::milliseconds reverify { 180000 }; // and those in service this often
    std::chrono::milliseconds readPause { 30000 }; // at most one new read asked for in this time
    std::chrono::milliseconds connectTimeout { 3000 }; // one tunnel through one upstream
    endpoint::TunnelOpener opener; // the proxy client's when empty
    // The judge for re-checks while the list holds a verified read's rows (called on the window's
    // thread); nothing, or rows of a plain read: a timed connect.
    std::function<std::optional<verify::VerifyOptions>()> judge;
};

class LocalProxy : public QObject
{
    Q_OBJECT

public:
    // listedKind names the kind of an unverified read's rows; reread starts a new read, and is
    // called on this object's thread only.
    LocalProxy(ProxyTableModel& model, std::function<feed::ProxyKind()> listedKind, std::function<void()> reread,
        LocalProxyOptions options = {}, QObject* parent = nullptr);
    ~LocalProxy() override;

    // Binds and starts serving; the port it listens on.
    common::Result<std::uint16_t> start();
    bool running() const;
    // "127.0.0.1:8087" while running.
    QString address() const;
    std::string statusJson() const;
    endpoint::UpstreamSet& upstreams();

    // The upstreams the list shows now: verified rows that passed, or rows that connected (all
    // listed rows when none was tested).
    static std::vector<endpoint::UpstreamProxy> Shown(const ProxyTableModel& model, feed::ProxyKind listedKind);
    // The judge a verified read of feed asks, as the read finds it: the options' own, else the
    // feed's settings (its URL beside dataUrl, its key); nothing when there is none.
    static std::optional<verify::VerifyOptions> JudgeOf(
        const common::Bytes* feed, const std::string& dataUrl, const tester::VerifiedReadOptions& verify);

private:
    void takeRows();
    void wantRows();

    struct State;
    ProxyTableModel& m_model;
    std::function<feed::ProxyKind()> m_listedKind;
    std::function<void()> m_reread;
    LocalProxyOptions m_options;
    std::unique_ptr<State> m_state;
    std::uint16_t m_port = 0;
};

} // namespace gui
