// One running copy: a second one is told so and gets no lock.
#include "gui/SingleInstance.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "gui/MessageBox.h"

namespace {

TEST(SingleInstance, SecondCopyIsToldAndTheLockFreesWithTheFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList boxes;
    gui::MessageBox::setHandler([&](const QString& title, const QString& text) { boxes << title + '|' + text; });

    auto first = std::make_unique<SingleInstance>(dir.path());
    EXPECT_TRUE(first->acquireOrTell());
#ifdef _WIN32
    EXPECT_EQ(first->lockPath(), QStringLiteral("Norvane XP")); // the named mutex
#else
    EXPECT_TRUE(first->lockPath().endsWith(QStringLiteral("/Norvane XP.lock")));
#endif
    EXPECT_TRUE(boxes.isEmpty());

    SingleInstance second(dir.path());
    EXPECT_FALSE(second.acquireOrTell());
    EXPECT_EQ(boxes, QStringList({ "Norvane XP|Norvane XP已经运行!" }));

    first.reset();
    SingleInstance third(dir.path());
    EXPECT_TRUE(third.acquire());
    gui::MessageBox::setHandler({});
}

} // namespace
