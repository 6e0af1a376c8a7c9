// The Feed of a command's run, downloaded in the current directory as the window does at start.
#pragma once

#include <ostream>
#include <string>

#include "cli/StderrObserver.h"
#include "feed/FeedLoader.h"
#include "platform/HttpClient.h"
#include "tester/FeedSource.h"

namespace cli {

// The Feed buffer of the session, fetched again when the read finds it empty.
class CliFeedSource final : public tester::FeedSource
{
public:
    CliFeedSource(platform::HttpClient& http, std::ostream& err) : m_http(http), m_err(err), m_observer(err) {}

    common::ByteView feed() override { return m_state.feed; }
    std::string dataUrl() override { return m_state.dataUrl; }

    void reload() override
    {
        if (auto st = feed::LoadFeed(m_state, m_http, m_observer); !st)
            m_err << "norvane-cli: no feed: " << st.error().message << '\n';
        // A settings file that cannot be written costs the next start its data URL, not this read.
        if (auto st = feed::UpdateFromFeed(m_state, std::string(feed::kSettingsFileName)); !st)
            m_err << "norvane-cli: cannot save the settings: " << st.error().message << '\n';
    }

private:
    platform::HttpClient& m_http;
    std::ostream& m_err;
    StderrObserver m_observer;
    feed::FeedState m_state;
};

} // namespace cli
