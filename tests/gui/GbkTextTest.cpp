#include "gui/GbkText.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

TEST(GbkText, RoundTripsThroughTheScreen)
{
    EXPECT_EQ(FromGbk("\xD6\xD0\xB9\xFA"), QString::fromUtf8("中国"));
    EXPECT_EQ(*ToGbk(QString::fromUtf8("中国 ok")), "\xD6\xD0\xB9\xFA ok");
    EXPECT_FALSE(ToGbk(QString::fromUtf8("😀")));
}

} // namespace
} // namespace gui
