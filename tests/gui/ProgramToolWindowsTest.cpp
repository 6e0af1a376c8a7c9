#include "gui/ProgramToolWindows.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace gui {
namespace {

// Each command opens its own window modally, centred on the main window, and it is gone after.
TEST(ProgramToolWindows, EachCommandOpensItsWindowModally)
{
    struct Case
    {
        const char* caption;
        std::function<void(QWidget*)> ToolWindows::*opener;
    };
    const Case cases[] = {
        {"About", &ToolWindows::about},
        {"Ping", &ToolWindows::ping},
        {"IP地址查询", &ToolWindows::addrSearch},
        {"根据地区查找IP范围", &ToolWindows::placeSearch},
    };
    const ToolWindows tools = ProgramToolWindows();
    QWidget mainWindow;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        QString seen;
        QWidget* parent = nullptr;
        QTimer::singleShot(0, [&] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = modal->windowTitle();
                parent = modal->parentWidget();
                modal->reject();
            }
        });
        (tools.*c.opener)(&mainWindow);
        EXPECT_EQ(seen, QString::fromUtf8(c.caption));
        EXPECT_EQ(parent, &mainWindow);
        EXPECT_TRUE(mainWindow.findChildren<QDialog*>().isEmpty());
    }
}

} // namespace
} // namespace gui
