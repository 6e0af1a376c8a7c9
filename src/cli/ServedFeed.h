// The container norvane-cli serve publishes, rebuilt from its source file when that changes.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "common/Result.h"

namespace cli {

// A .json file is a feed description, packed here; any other file must be a valid feed container.
// Not thread-safe: the server's one thread owns it.
class ServedFeed
{
public:
    explicit ServedFeed(std::string path);

    // Loads the file now. On failure the previous container (if any) stays in service.
    common::Status load();

    // The container to send. When the file changed since the last attempt it is loaded again first;
    // the outcome is written to log, and after a failure the previous container keeps being served.
    std::shared_ptr<const std::string> current(std::ostream& log);

    const std::string& path() const { return m_path; }
    // A .json feed's settings carry keyBase64 on a judge-key line (feed::WithJudgeKeyLine) from the
    // next load on; a container is served as it is.
    void setJudgeKey(std::string keyBase64) { m_judgeKey = std::move(keyBase64); }

private:
    using Stamp = std::pair<std::filesystem::file_time_type, std::uintmax_t>;

    Stamp stamp() const;
    common::Result<std::string> build() const;

    const std::string m_path;
    std::string m_judgeKey;
    Stamp m_stamp;
    std::shared_ptr<const std::string> m_container;
};

} // namespace cli
