// The tool windows' controls where the windows were laid out, and tall enough for their text in the
// font this machine gives them.
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include "gui/dialogs/AboutBox.h"
#include "gui/dialogs/AddrSearch.h"
#include "gui/dialogs/PlaceSearch.h"

namespace {

struct Placement
{
    const char* window;
    const char* control;
    QPoint position;
    QSize size; // empty: not checked
};

std::unique_ptr<QDialog> make(const std::string& window)
{
    if (window == "AddrSearch")
        return std::make_unique<gui::TAddrSearchForm>();
    if (window == "PlaceSearch")
        return std::make_unique<gui::TPlaceForm>();
    return std::make_unique<gui::TAboutFrom>();
}

TEST(ToolWindowLayout, ControlsSitWhereTheWindowsPutThem)
{
    const Placement placements[] = {
        { "AddrSearch", "Label1", { 12, 16 }, {} },
        { "AddrSearch", "Label2", { 12, 48 }, {} },
        { "AddrSearch", "Edit", { 36, 40 }, { 257, 23 } },
        { "AddrSearch", "Button1", { 300, 40 }, { 61, 21 } },
        { "AddrSearch", "Label3", { 28, 72 }, {} },
        { "AddrSearch", "Label4", { 16, 92 }, {} },
        { "AddrSearch", "BitBtn1", { 137, 112 }, { 95, 25 } },
        { "PlaceSearch", "BitBtn1", { 16, 8 }, { 75, 25 } },
        { "PlaceSearch", "Label1", { 108, 16 }, {} },
        { "PlaceSearch", "Edit", { 176, 12 }, { 233, 22 } },
        { "PlaceSearch", "Button1", { 416, 8 }, { 75, 25 } },
        { "PlaceSearch", "Memo", { 4, 40 }, { 497, 405 } },
        { "About", "ProductName", { 92, 8 }, {} },
        { "About", "Version", { 92, 32 }, {} },
        // Both links are 15 pixels high as laid out; their own line height is kept where it is more.
        { "About", "Label4", { 24, 108 }, { 82, 0 } },
        { "About", "Label7", { 156, 104 }, { 96, 0 } },
        { "About", "OKButton", { 106, 152 }, { 75, 25 } },
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(std::string(p.window) + "." + p.control);
        const auto window = make(p.window);
        const auto* control = window->findChild<QWidget*>(QLatin1String(p.control));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->pos(), p.position);
        if (p.size.width() > 0) {
            EXPECT_EQ(control->width(), p.size.width());
        }
        if (p.size.height() > 0) {
            EXPECT_EQ(control->height(), p.size.height());
        }
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            const QFontMetrics metrics(label->font());
            EXPECT_GE(label->height(), metrics.height());
            EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
            if (p.size.height() == 0 && p.size.width() > 0) {
                EXPECT_EQ(label->height(), std::max(15, metrics.height()));
            }
        }
    }
}

TEST(ToolWindowLayout, RegionMemoTakesTheLaidOutFontFirst)
{
    gui::TPlaceForm form;
    const QFont font = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->font();
    EXPECT_EQ(font.families().value(0), QStringLiteral("SimSun"));
    EXPECT_EQ(font.families().value(1), QStringLiteral("宋体"));
    EXPECT_EQ(font.pixelSize(), 12);
}

} // namespace
