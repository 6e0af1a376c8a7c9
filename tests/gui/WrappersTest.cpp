#include "gui/Browser.h"
#include "gui/Clipboard.h"
#include "gui/MessageBox.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

TEST(Wrappers, TestHooksTakeBoxesAndPages)
{
    QString seen;
    MessageBox::setHandler([&](const QString& title, const QString& text) { seen = title + '|' + text; });
    MessageBox::information(nullptr, QStringLiteral("t"), QStringLiteral("x"));
    MessageBox::setHandler({});
    EXPECT_EQ(seen, QStringLiteral("t|x"));

    Browser::setHandler([&](const QString& url) { seen = url; });
    Browser::open(kForumPage);
    Browser::setHandler({});
    EXPECT_EQ(seen, QStringLiteral("http://127.0.0.1:8086/bbs"));
}

TEST(Wrappers, ClipboardKeepsTheText)
{
    Clipboard::setText(QStringLiteral("1.2.3.4:8080"));
    EXPECT_EQ(Clipboard::text(), QStringLiteral("1.2.3.4:8080"));
}

} // namespace
} // namespace gui
