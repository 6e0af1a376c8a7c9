// The progress note paints a new text at once and cannot be closed by the user.
#include "gui/ProgressNote.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

namespace {

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(ProgressNote, NewTextIsPaintedWithoutTheEventLoop)
{
    TMessageForm note;
    EXPECT_EQ(note.windowTitle(), QStringLiteral("读取数据"));
    // A frameless tool window: no window manager gives it buttons; it draws its own caption.
    EXPECT_TRUE(note.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(note.windowType(), Qt::Tool);
    EXPECT_FALSE(note.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_GE(note.width(), TMessageForm::kClientWidth);
    auto* label = note.findChild<QLabel*>("Label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("正在读取数据..."));
    note.show();
    QCoreApplication::processEvents();

    PaintCounter counter;
    label->installEventFilter(&counter);
    for (const QString& text : { QStringLiteral("正从网络读取数据..."), QStringLiteral("正在测试数据...") }) {
        const int before = counter.paints;
        note.SetMessageText(text); // no event loop runs from here to the checks
        EXPECT_GT(counter.paints, before);
        EXPECT_EQ(label->text(), text);
    }

    QTest::keyClick(&note, Qt::Key_Escape);
    note.close();
    EXPECT_TRUE(note.isVisible());
}

} // namespace
