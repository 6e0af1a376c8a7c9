// Preloaded into the desktop program by close_ends_the_program.py: waits for the moment that
// NORVANE_CLOSE_AT names, then closes the main window as a user would and prints "closing" on
// stdout. Moments: "startup" (the start-up download runs), "read" (the start-up download gave up,
// the read's own runs), "probes" (the read tests its proxies), "ping" (the same, a ping window
// open beside it). Message boxes are answered and their texts printed as "box: ...". It knows the
// window only by its object names and Qt's own types. No moment within the time limit ends the
// program with exit code 3.
#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

constexpr int kPatienceMs = 30000;

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "CloseAtMoment: %s\n", qPrintable(why));
    std::fflush(nullptr);
    std::_Exit(3);
}

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QWidget* topLevel(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}

// The texts of the notes up now.
QStringList notes()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("TMessageForm"))
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("Label")))
                texts << label->text();
    return texts;
}

bool answerBoxes()
{
    bool answered = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            say(QStringLiteral("box: ") + box->text());
            box->accept();
            answered = true;
        }
    }
    return answered;
}

enum class Stage { Waiting, Pressed, Closed };
Stage g_stage = Stage::Waiting;

void trigger(QWidget* window, const char* name)
{
    auto* action = window->findChild<QAction*>(QLatin1String(name));
    if (!action)
        fail(QStringLiteral("no action ") + QLatin1String(name));
    action->trigger();
}

void watch()
{
    if (g_stage == Stage::Closed || answerBoxes())
        return;
    QWidget* window = topLevel("TMain");
    if (!window)
        return;
    const QByteArray moment = qgetenv("NORVANE_CLOSE_AT");
    auto* read = window->findChild<QAction*>(QStringLiteral("ReadData"));
    if (!read)
        fail(QStringLiteral("the window has no ReadData action"));

    bool now = false;
    if (moment == "startup") {
        now = notes().contains(QStringLiteral("正从网络读取数据..."));
    } else if (g_stage == Stage::Waiting) {
        // Greyed while the start-up download runs.
        if (!read->isEnabled())
            return;
        if (moment == "ping")
            trigger(window, "Ping");
        g_stage = Stage::Pressed;
        read->trigger();
        return;
    } else if (moment == "read") {
        now = notes().contains(QStringLiteral("正从网络读取数据..."));
    } else if (moment == "probes" || moment == "ping") {
        now = notes().contains(QStringLiteral("正在测试数据..."))
            && (moment == "probes" || topLevel("TPingForm") != nullptr);
    } else {
        fail(QStringLiteral("NORVANE_CLOSE_AT names no moment: ") + QString::fromLatin1(moment));
    }
    if (!now)
        return;
    g_stage = Stage::Closed;
    // A moment longer, so that the stage has really begun.
    QTimer::singleShot(200, window, [window] {
        say(QStringLiteral("closing"));
        window->close();
    });
}

void start()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, &watch);
    timer->start(20);
    QTimer::singleShot(kPatienceMs, qApp, [] {
        if (g_stage != Stage::Closed)
            fail(QStringLiteral("the moment never came; notes: ") + notes().join(QLatin1Char(',')));
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
