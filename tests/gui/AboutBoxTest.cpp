#include "gui/dialogs/AboutBox.h"

#include "gui/Browser.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace gui {
namespace {

TEST(AboutBox, LinksOpenTheirPagesAndEnterCloses)
{
    QStringList opened;
    Browser::setHandler([&](const QString& url) { opened << url; });
    TAboutFrom box;
    bool openAfterLinks = false;
    bool stuck = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_EQ(modal, &box);
        QTest::mouseClick(box.findChild<QLabel*>(QStringLiteral("Label4")), Qt::LeftButton);
        QTest::mouseClick(box.findChild<QLabel*>(QStringLiteral("Label7")), Qt::LeftButton);
        openAfterLinks = box.isVisible();
        QWidget* focus = modal->focusWidget();
        QTest::keyClick(focus != nullptr ? focus : modal, Qt::Key_Return);
    });
    // Should Enter not close the box, this ends the modal loop instead of hanging the test.
    QTimer::singleShot(3000, &box, [&] {
        stuck = true;
        box.done(0);
    });
    const int result = box.exec();
    Browser::setHandler({});

    EXPECT_TRUE(openAfterLinks);
    EXPECT_FALSE(stuck);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(opened, QStringList({ kHomePage, kForumPage }));
}

} // namespace
} // namespace gui
