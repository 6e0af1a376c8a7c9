// The last-resort report of an exception that escaped an event handler.
#include "gui/Application.h"

#include <gtest/gtest.h>
#include <stdexcept>

#include "gui/MessageBox.h"

namespace {

TEST(Application, ReportsTheEscapedExceptionsMessage)
{
    QStringList boxes;
    gui::MessageBox::setHandler([&](const QString& title, const QString& text) { boxes << title + '|' + text; });
    try {
        throw std::runtime_error("cannot write Norvane.dat");
    } catch (...) {
        Application::reportCurrentException();
    }
    try {
        throw 42; // not an exception object: an empty message
    } catch (...) {
        Application::reportCurrentException();
    }
    gui::MessageBox::setHandler({});
    EXPECT_EQ(boxes, QStringList({ "|cannot write Norvane.dat", "|" }));
}

} // namespace
