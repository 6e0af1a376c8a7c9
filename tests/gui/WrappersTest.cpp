#include "gui/Browser.h"
#include "gui/Clipboard.h"
#include "gui/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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

// Each box has its one button, in the window's language.
TEST(Wrappers, ABoxShownForRealSaysOkInChinese)
{
    for (const auto& show : { &MessageBox::information, &MessageBox::warning }) {
        show(nullptr, QStringLiteral("t"), QStringLiteral("x"));
        QMessageBox* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMessageBox*>(top); shown && shown->isVisible())
                box = shown;
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("确定"));
        box->accept();
    }
}

TEST(Wrappers, ClipboardKeepsTheText)
{
    Clipboard::setText(QStringLiteral("1.2.3.4:8080"));
    EXPECT_EQ(Clipboard::text(), QStringLiteral("1.2.3.4:8080"));
}

} // namespace
} // namespace gui
