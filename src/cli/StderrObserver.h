// The feed loader's progress note and new-version notice, as lines on stderr.
#pragma once

#include "common/Text.h"
#include "feed/FeedLoader.h"

#include <ostream>

namespace cli {

class StderrObserver final : public feed::FeedObserver
{
public:
    explicit StderrObserver(std::ostream& err) : m_err(err) {}

    void progressStarted(std::string_view text) override { m_err << common::GbkToUtf8(text) << '\n'; }
    void progressFinished() override {}
    void newVersion(std::string_view text, std::int32_t version) override
    {
        m_err << common::GbkToUtf8(text) << " (" << version << ")\n";
    }

private:
    std::ostream& m_err;
};

} // namespace cli
