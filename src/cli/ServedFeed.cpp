#include "cli/ServedFeed.h"

#include "cli/FeedJson.h"
#include "common/File.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"

namespace cli {

ServedFeed::ServedFeed(std::string path)
    : m_path(std::move(path))
{
}

common::Status ServedFeed::load()
{
    // Taken before reading, so a change during the read is picked up by the next request.
    m_stamp = stamp();
    auto built = build();
    if (!built)
        return built.error();
    m_container = std::make_shared<const std::string>(std::move(*built));
    return common::Ok {};
}

std::shared_ptr<const std::string> ServedFeed::current(std::ostream& log)
{
    if (stamp() != m_stamp) {
        if (auto st = load(); !st)
            log << "norvane-cli: " << st.error().message << " (still serving the previous feed)" << std::endl;
        else
            log << "repacked " << m_path << std::endl;
    }
    return m_container;
}

ServedFeed::Stamp ServedFeed::stamp() const
{
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(m_path, ec);
    const auto size = std::filesystem::file_size(m_path, ec);
    return { ec ? std::filesystem::file_time_type {} : time, ec ? 0 : size };
}

common::Result<std::string> ServedFeed::build() const
{
    if (std::filesystem::path(m_path).extension() == ".json") {
        auto content = LoadFeedContent(m_path);
        if (!content)
            return content.error();
        const auto container = feed::BuildFeedContainer(*content);
        return std::string(common::AsText(container));
    }
    auto bytes = common::ReadWholeFile(m_path, 256 << 20);
    if (!bytes)
        return bytes.error();
    if (auto st = feed::AcceptContainer(*bytes); !st)
        return common::MakeError(common::ErrorCode::Refused, m_path + ": refused: " + st.error().message);
    auto unpacked = feed::LzwUnpack(*bytes);
    if (!unpacked)
        return common::MakeError(common::ErrorCode::Refused, m_path + ": refused: " + unpacked.error().message);
    if (auto st = feed::CheckFeed(*unpacked); !st)
        return common::MakeError(common::ErrorCode::Refused, m_path + ": invalid feed: " + st.error().message);
    return std::string(common::AsText(*bytes));
}

} // namespace cli
