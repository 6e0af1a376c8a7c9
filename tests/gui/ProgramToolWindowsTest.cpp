#include "gui/ProgramToolWindows.h"

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

namespace gui {
namespace {

// Each command opens its own window modally, centred on the main window, without an event loop
// of its own, and it is gone after it closes.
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
        (tools.*c.opener)(&mainWindow);
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(modal, nullptr);
        EXPECT_EQ(modal->windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(modal->parentWidget(), &mainWindow);
        EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal);
        modal->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(mainWindow.findChildren<QDialog*>().isEmpty());
    }
}

} // namespace
} // namespace gui
