// A ProxyFetcher that ends each transfer after a scripted delay with a scripted result, and
// remembers what it was asked and how many ran at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProxyFetcher.h"
#include "platform/Signature.h"
#include "verify/Judge.h"

namespace testing_support {

class FakeProxyFetcher final : public platform::ProxyFetcher
{
public:
    using Clock = std::chrono::steady_clock;

    struct Outcome
    {
        std::chrono::milliseconds after { 0 };
        platform::ProxyFetchResult result; // its tag is filled in
    };

    // A 200 answer of the judge that saw peer (and headers), first byte after firstByteMs.
    static platform::ProxyFetchResult Judged(
        const std::string& peer, std::vector<verify::JudgeHeader> headers = {}, std::int32_t firstByteMs = 7)
    {
        platform::ProxyFetchResult r;
        r.error = platform::FetchError::None;
        r.httpStatus = 200;
        r.body = verify::FormatJudgeAnswer({ peer, std::move(headers) });
        r.connectMs = 1;
        r.firstByteMs = firstByteMs;
        return r;
    }
    static platform::ProxyFetchResult Failed(platform::FetchError error)
    {
        platform::ProxyFetchResult r;
        r.error = error;
        return r;
    }
    static platform::ProxyFetchResult Page(std::string body)
    {
        platform::ProxyFetchResult r;
        r.error = platform::FetchError::None;
        r.httpStatus = 200;
        r.body = std::move(body);
        r.firstByteMs = 1;
        return r;
    }

    // Decides every transfer; by default the judge answers at once, seeing 127.0.0.1.
    std::function<Outcome(const platform::ProxyFetchRequest&)> script
        = [](const platform::ProxyFetchRequest&) { return Outcome { {}, Judged("127.0.0.1") }; };

    std::vector<platform::ProxyFetchRequest> requests;
    std::size_t maxActive = 0;
    int cancelAlls = 0;
    // A judge's answer without a nonce gets the one of its request's URL, as the judge does, and
    // is then signed with signer when one is set.
    bool echoNonce = true;
    const platform::SigningKey* signer = nullptr;

    void start(const platform::ProxyFetchRequest& request, const platform::ProxyFetchOptions&) override
    {
        requests.push_back(request);
        Outcome outcome = script(request);
        outcome.result.tag = request.tag;
        if (auto answer = verify::ParseJudgeAnswer(outcome.result.body);
            echoNonce && answer && answer->nonce.empty() && answer->signature.empty()) {
            answer->nonce = verify::NonceOfTarget(request.url);
            outcome.result.body = verify::FormatJudgeAnswer(*answer);
            if (signer != nullptr)
                (void)verify::SignJudgeAnswer(outcome.result.body, *signer);
        }
        m_pending.push_back({ Clock::now() + outcome.after, std::move(outcome.result) });
        maxActive = std::max(maxActive, m_pending.size());
    }

    std::vector<platform::ProxyFetchResult> poll(std::chrono::milliseconds maxWait) override
    {
        const auto deadline = Clock::now() + maxWait;
        for (;;) {
            std::vector<platform::ProxyFetchResult> due;
            const auto now = Clock::now();
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                if (it->due <= now) {
                    due.push_back(std::move(it->result));
                    it = m_pending.erase(it);
                } else {
                    ++it;
                }
            }
            if (!due.empty() || now >= deadline)
                return due;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void cancelAll() override
    {
        ++cancelAlls;
        for (auto& p : m_pending) {
            p.due = Clock::now();
            p.result = Failed(platform::FetchError::Cancelled);
        }
    }

    std::size_t active() const override { return m_pending.size(); }

private:
    struct Pending
    {
        Clock::time_point due;
        platform::ProxyFetchResult result;
    };
    std::vector<Pending> m_pending;
};

} // namespace testing_support
