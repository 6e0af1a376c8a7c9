#include "gui/dialogs/PlaceSearch.h"

#include "common/Text.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Gbk.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace gui {
namespace {

using testing_support::Gbk;

common::Bytes SampleBytes()
{
    net::LocationDatabaseBuilder b;
    EXPECT_TRUE(b.add(0x01020300, 0x010203FF, Gbk("中国"), Gbk("北京")));
    EXPECT_TRUE(b.add(0x0A000000, 0x0AFFFFFF, Gbk("局域网"), ""));
    EXPECT_TRUE(b.add(0xDF000000, 0xFFFFFFFF, Gbk("中国"), ""));
    return *b.build();
}

const QString kChinaResult = QString::fromUtf8("1.2.3.0         - 1.2.3.255        中国  北京\n"
                                               "223.0.0.0       - 255.255.255.255  中国\n"
                                               "\n"
                                               "系统共有 3 条记录,成功查询 2 条记录");
const QString kNotFound = QString::fromUtf8("系统共有 3 条记录,成功查询 0 条记录\n找不到地区数据,查询失败!");
const QString kNoDatabase = QString::fromUtf8("不能装入地址数据库,查询失败!");

class PlaceForm : public testing::Test
{
protected:
    // No database file where the search would look for one.
    PlaceForm()
        : m_cwd(dir.path())
    {
    }
    void TearDown() override { net::SetLocationDatabase(net::LocationDatabase()); }

    QLineEdit* edit() const { return form.findChild<QLineEdit*>(QStringLiteral("Edit")); }
    QString memo() const { return form.findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText(); }
    void search(const QString& text, bool enter = false)
    {
        edit()->setText(text);
        if (enter)
            QTest::keyClick(edit(), Qt::Key_Return);
        else
            QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    }

    testing_support::TempDir dir;
    TPlaceForm form;

private:
    testing_support::ScopedCurrentDir m_cwd;
};

TEST_F(PlaceForm, ButtonAndEnterWriteTheLinesWithTheirPadding)
{
    net::SetLocationDatabase(net::LocationDatabase(SampleBytes()));
    form.show();
    EXPECT_EQ(form.focusWidget(), edit());
    struct Case
    {
        const char* input;
        QString output;
    } cases[] = {
        { "中国", kChinaResult },
        { "北京",
            kChinaResult.section(QLatin1Char('\n'), 0, 0)
                + QString::fromUtf8("\n\n系统共有 3 条记录,成功查询 1 条记录") },
        { "火星", kNotFound }, { "\xF0\x9F\x98\x80", kNotFound }, // no GBK form
    };
    for (const auto& c : cases) {
        for (const bool enter : { false, true }) {
            SCOPED_TRACE(std::string(c.input) + (enter ? " by Enter" : " by the button"));
            search(QStringLiteral("局域网"));
            ASSERT_NE(memo(), c.output);
            search(QString::fromUtf8(c.input), enter);
            EXPECT_EQ(memo(), c.output);
            EXPECT_TRUE(form.isVisible());
        }
    }

    // The 15-character columns line up only if spaces, digits and dots are one width.
    const QFontMetrics metrics(form.findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->font());
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("1.2.3.0        ")),
        metrics.horizontalAdvance(QStringLiteral("255.255.255.255")));
}

TEST_F(PlaceForm, InputsTooLongOrEmptyLeaveTheEarlierResult)
{
    net::SetLocationDatabase(net::LocationDatabase(SampleBytes()));
    const QString cjk99 = QString::fromUtf8("中").repeated(99);
    struct Case
    {
        QString input;
        bool searched;
    } cases[] = {
        { QString(199, QLatin1Char('a')), true },
        { QString(200, QLatin1Char('a')), false },
        { cjk99 + QLatin1Char('a'), true }, // 199 GBK bytes
        { cjk99 + QString::fromUtf8("中"), false }, // 200 GBK bytes
        { QString(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        search(QString::fromUtf8("中国"));
        search(c.input);
        EXPECT_EQ(memo(), c.searched ? kNotFound : kChinaResult);
    }
}

TEST_F(PlaceForm, LoadsTheDatabaseFileWhenNoneIsLoaded)
{
    search(QString::fromUtf8("中国"));
    EXPECT_EQ(memo(), kNoDatabase);

    const auto bytes = SampleBytes();
    dir.write(net::kDefaultDatabaseName, std::string(bytes.begin(), bytes.end()));
    search(QString::fromUtf8("中国"));
    EXPECT_EQ(memo(), kChinaResult);
}

TEST_F(PlaceForm, ReopeningStartsEmptyAndExitCloses)
{
    net::SetLocationDatabase(net::LocationDatabase(SampleBytes()));
    form.show();
    search(QString::fromUtf8("中国"));
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("BitBtn1")), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());

    TPlaceForm again;
    again.show();
    EXPECT_TRUE(again.findChild<QLineEdit*>(QStringLiteral("Edit"))->text().isEmpty());
    EXPECT_TRUE(again.findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->toPlainText().isEmpty());
}

} // namespace
} // namespace gui
