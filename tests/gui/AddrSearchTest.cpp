#include "gui/dialogs/AddrSearch.h"

#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"
#include "platform/SocketLayer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Gbk.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace gui {
namespace {

using testing_support::Gbk;

// This host is "norvane-host.invalid" with the addresses of the table; localhost and other .invalid
// names go to the system's resolver, and nothing else may be looked up at all.
class LoopbackResolver final : public platform::SocketLayer
{
public:
    bool start() override { return true; }
    void stop() override { }
    std::vector<std::uint32_t> resolveIpv4(const std::string& name) override
    {
        if (name == kHost)
            return hostAddresses;
        if (name == "localhost" || name.ends_with(".invalid"))
            return platform::SystemSocketLayer().resolveIpv4(name);
        ADD_FAILURE() << "asked to resolve " << name;
        return {};
    }
    std::optional<std::string> hostName() override { return hasName ? std::optional(kHost) : std::nullopt; }

    static inline const std::string kHost = "norvane-host.invalid";
    bool hasName = true;
    std::vector<std::uint32_t> hostAddresses = { net::SwapBytes(0x0A000001), net::SwapBytes(0x01020304) };
};

net::LocationDatabase Sample()
{
    net::LocationDatabaseBuilder b;
    EXPECT_TRUE(b.add(0x01020300, 0x010203FF, Gbk("中国"), Gbk("北京")));
    EXPECT_TRUE(b.add(0x7F000000, 0x7FFFFFFF, Gbk("本机地址"), ""));
    // Covers 255.255.255.255, which an unresolved text must not be looked up as.
    EXPECT_TRUE(b.add(0xFF000000, 0xFFFFFFFF, Gbk("保留地址"), ""));
    return net::LocationDatabase(*b.build());
}

class AddrSearchForm : public testing::Test
{
protected:
    void SetUp() override { m_previous = net::SetSocketLayer(&resolver); }
    void TearDown() override
    {
        net::SetLocationDatabase(net::LocationDatabase());
        net::SetSocketLayer(m_previous);
    }

    std::unique_ptr<TAddrSearchForm> open()
    {
        auto form = std::make_unique<TAddrSearchForm>();
        form->show();
        return form;
    }
    static QString text(const TAddrSearchForm& form, const char* label)
    {
        auto* l = form.findChild<QLabel*>(QString::fromLatin1(label));
        EXPECT_NE(l, nullptr) << label;
        return l ? l->text() : QString();
    }

    LoopbackResolver resolver;

private:
    platform::SocketLayer* m_previous = nullptr;
};

TEST_F(AddrSearchForm, OpensWithTheLocalAddressAndItsLocation)
{
    net::SetLocationDatabase(Sample());
    auto form = open();
    // The last address of the host's name is the one shown.
    EXPECT_EQ(text(*form, "Label1"), QString::fromUtf8("本机IP : 1.2.3.4  [中国 北京]"));
    EXPECT_EQ(text(*form, "Label3"), QStringLiteral("IP : -"));
    EXPECT_EQ(text(*form, "Label4"), QString::fromUtf8("地址 : -"));
    EXPECT_EQ(form->focusWidget(), form->findChild<QLineEdit*>(QStringLiteral("Edit")));
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("IP地址查询"));

    resolver.hasName = false;
    EXPECT_EQ(text(*open(), "Label1"), QString::fromUtf8("本机IP :   [-]"));
}

TEST_F(AddrSearchForm, ButtonAndEnterShowTheAddressAndLocation)
{
    net::SetLocationDatabase(Sample());
    struct Case
    {
        const char* input;
        const char* ip;
        const char* location;
    } cases[] = {
        { "1.2.3.4", "IP : 1.2.3.4", "地址 : 中国 北京" },
        { "0x01020304", "IP : 1.2.3.4", "地址 : 中国 北京" }, // shown back as dotted text
        { "9.9.9.9", "IP : 9.9.9.9", "地址 : -" }, // in no range
        { "localhost", "IP : 127.0.0.1", "地址 : 本机地址" },
        { "no-such-host.invalid", "IP : 255.255.255.255", "地址 : -" },
        { "255.255.255.255", "IP : 255.255.255.255", "地址 : -" }, // the resolver's "nothing"
        { "", "IP : 255.255.255.255", "地址 : -" },
        { "\xF0\x9F\x98\x80", "IP : 255.255.255.255", "地址 : -" }, // no GBK form, never resolved
    };
    for (const auto& c : cases) {
        for (const bool enter : { false, true }) {
            SCOPED_TRACE(std::string(c.input) + (enter ? " by Enter" : " by the button"));
            auto form = open();
            auto* edit = form->findChild<QLineEdit*>(QStringLiteral("Edit"));
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromUtf8(c.input));
            if (enter)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
            EXPECT_EQ(text(*form, "Label3"), QString::fromUtf8(c.ip));
            EXPECT_EQ(text(*form, "Label4"), QString::fromUtf8(c.location));
            EXPECT_TRUE(form->isVisible()); // Enter looks up; it does not close the window
        }
    }
}

TEST_F(AddrSearchForm, WithoutADatabaseEveryLocationIsADash)
{
    // A database file in the current directory is not the window's to load.
    testing_support::TempDir dir;
    net::LocationDatabaseBuilder b;
    ASSERT_TRUE(b.add(0x01020300, 0x010203FF, Gbk("中国"), Gbk("北京")));
    const auto file = *b.build();
    dir.write(net::kDefaultDatabaseName, std::string(file.begin(), file.end()));
    testing_support::ScopedCurrentDir cwd(dir.path());

    auto form = open();
    form->findChild<QLineEdit*>(QStringLiteral("Edit"))->setText(QStringLiteral("1.2.3.4"));
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    EXPECT_EQ(text(*form, "Label1"), QString::fromUtf8("本机IP : 1.2.3.4  [-]"));
    EXPECT_EQ(text(*form, "Label3"), QStringLiteral("IP : 1.2.3.4"));
    EXPECT_EQ(text(*form, "Label4"), QString::fromUtf8("地址 : -"));
    EXPECT_EQ(net::LoadedLocationDatabase(), nullptr);
}

TEST_F(AddrSearchForm, ExitButtonCloses)
{
    auto form = open();
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("BitBtn1")), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

} // namespace
} // namespace gui
