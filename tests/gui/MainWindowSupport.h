// Shared pieces of the main window tests: a working directory, recorded boxes and pages, feeds.
#pragma once

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "common/Text.h"
#include "fakes/FakeHttpClient.h"
#include "feed/Feed.h"
#include "gui/Browser.h"
#include "gui/MessageBox.h"
#include "gui/ProxyMain.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"
#include "support/ScopedEnv.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "gui/Wait.h"

namespace testing_support {

// Waits until the window's load or read has ended and it has shown all that the worker posted.
inline bool Settled(const TMain& w)
{
    return WaitUntil([&] { return !w.busy(); });
}

// A feed with the given news lines (UTF-8) and HTTP and SOCKS5 records.
inline feed::FeedContent NewsFeed(std::vector<std::string> newsUtf8, std::int32_t version = feed::kProgramVersion)
{
    feed::FeedContent content;
    content.version = version;
    content.socks5 = { *feed::ParseProxyAddress("127.0.0.9:1080"), *feed::ParseProxyAddress("127.0.0.8:1081") };
    content.http = { *feed::ParseProxyAddress("127.0.0.7:8080") };
    content.settings = { "http://127.0.0.1:1/norvane/norvane.rar", "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" };
    for (const auto& line : newsUtf8)
        content.news.push_back(common::Utf8ToGbk(line).value());
    return content;
}

// A feed client that answers every download, whatever its URL, with content's container.
inline std::shared_ptr<FakeHttpClient> ServingFeed(const feed::FeedContent& content)
{
    auto http = std::make_shared<FakeHttpClient>();
    http->respond(feed::BuildFeedContainer(content));
    return http;
}

// Runs each test in a fresh working directory and records message boxes and opened pages.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<ScopedCurrentDir>(m_dir.path());
        gui::MessageBox::setHandler([this](const QString& title, const QString& text) { boxes << title + '|' + text; });
        gui::Browser::setHandler([this](const QString& url) { pages << url; });
    }
    void TearDown() override
    {
        gui::MessageBox::setHandler({});
        gui::Browser::setHandler({});
        m_cwd.reset();
    }

    struct LocationRange
    {
        std::uint32_t first; // host order
        std::uint32_t last;
        const char* country; // UTF-8
        const char* area = "";
    };
    // Writes the working directory's location database with the ranges, in ascending order.
    void writeLocations(std::initializer_list<LocationRange> ranges)
    {
        net::LocationDatabaseBuilder builder;
        for (const LocationRange& r : ranges)
            ASSERT_TRUE(builder.add(r.first, r.last, Gbk(r.country), Gbk(r.area)));
        m_dir.write(net::kDefaultDatabaseName, std::string(common::AsText(*builder.build())));
    }

    TempDir m_dir;
    std::unique_ptr<ScopedCurrentDir> m_cwd;
    QStringList boxes;
    QStringList pages;
};

} // namespace testing_support
