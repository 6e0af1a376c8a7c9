#include "cli/FeedJson.h"

#include "common/File.h"
#include "common/Text.h"

#include <nlohmann/json.hpp>

namespace cli {

using common::ErrorCode;
using common::MakeError;
using nlohmann::json;

namespace {

common::Result<std::vector<feed::FeedProxyRecord>> proxies(const json& j, const char* key)
{
    std::vector<feed::FeedProxyRecord> out;
    if (!j.contains(key))
        return out;
    if (!j[key].is_array())
        return MakeError(ErrorCode::InvalidArgument, std::string("\"") + key + "\" must be an array");
    for (std::size_t i = 0; i < j[key].size(); ++i) {
        const json& item = j[key][i];
        std::optional<feed::FeedProxyRecord> r;
        if (item.is_string())
            r = feed::ParseProxyAddress(item.get<std::string>());
        if (!r)
            return MakeError(ErrorCode::InvalidArgument,
                std::string("\"") + key + "\"[" + std::to_string(i) + "] is not an \"a.b.c.d:port\" text");
        out.push_back(*r);
    }
    return out;
}

common::Result<std::vector<std::string>> lines(const json& j, const char* key)
{
    std::vector<std::string> out;
    if (!j.contains(key))
        return out;
    if (!j[key].is_array())
        return MakeError(ErrorCode::InvalidArgument, std::string("\"") + key + "\" must be an array");
    for (std::size_t i = 0; i < j[key].size(); ++i) {
        const json& item = j[key][i];
        const std::string where = std::string("\"") + key + "\"[" + std::to_string(i) + "]";
        if (!item.is_string())
            return MakeError(ErrorCode::InvalidArgument, where + " must be a text");
        const auto& text = item.get_ref<const std::string&>();
        if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return MakeError(ErrorCode::InvalidArgument, where + " must not hold a line break or a zero byte");
        auto gbk = common::Utf8ToGbk(text);
        if (!gbk)
            return MakeError(ErrorCode::InvalidArgument, where + " has a character that GBK cannot hold");
        out.push_back(std::move(*gbk));
    }
    return out;
}

json textLines(std::string_view gbk)
{
    json out = json::array();
    for (auto line : common::SplitLines(gbk))
        out.push_back(common::GbkToUtf8(line));
    return out;
}

} // namespace

common::Result<feed::FeedContent> FeedContentFromJson(const json& j)
{
    if (!j.is_object())
        return MakeError(ErrorCode::InvalidArgument, "a feed description must be a JSON object");
    feed::FeedContent content;
    if (j.contains("version")) {
        const json& v = j["version"];
        if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX)
            return MakeError(ErrorCode::InvalidArgument, "\"version\" must be a 32-bit integer");
        content.version = static_cast<std::int32_t>(v.get<std::int64_t>());
    }
    auto socks = proxies(j, "socks5");
    if (!socks)
        return socks.error();
    auto http = proxies(j, "http");
    if (!http)
        return http.error();
    auto settings = lines(j, "settings");
    if (!settings)
        return settings.error();
    auto news = lines(j, "news");
    if (!news)
        return news.error();
    content.socks5 = std::move(*socks);
    content.http = std::move(*http);
    content.settings = std::move(*settings);
    content.news = std::move(*news);
    return content;
}

common::Result<feed::FeedContent> LoadFeedContent(const std::string& path)
{
    auto bytes = common::ReadWholeFile(path, 64 << 20);
    if (!bytes)
        return bytes.error();
    json j = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (j.is_discarded())
        return MakeError(ErrorCode::InvalidArgument, path + ": not valid JSON");
    auto content = FeedContentFromJson(j);
    if (!content)
        return MakeError(content.error().code, path + ": " + content.error().message);
    return content;
}

json FeedToJson(common::ByteView feedBytes)
{
    const feed::FeedView view(feedBytes);
    const auto& header = view.header();
    json out;
    out["version"] = header->version;
    for (auto kind : {feed::ProxyKind::Socks5, feed::ProxyKind::Http}) {
        json list = json::array();
        const auto table = view.proxyTable(kind);
        for (std::int32_t i = 0; i < table.count(); ++i)
            list.push_back(feed::FormatProxyAddress(table.record(i)));
        out[kind == feed::ProxyKind::Socks5 ? "socks5" : "http"] = std::move(list);
    }
    out["settings"] = textLines(view.settingsText());
    out["news"] = textLines(view.newsText());
    json sections = json::object();
    for (std::size_t i = 0; i < feed::kSectionCount; ++i) {
        const auto& s = header->sections[i];
        sections[feed::SectionName(static_cast<feed::SectionId>(i))] = {
            {"count", s.count}, {"start", s.start}, {"end", s.end}};
    }
    out["sections"] = std::move(sections);
    return out;
}

} // namespace cli
